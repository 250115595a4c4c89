#!/usr/bin/env bash
# A whole run of the sample with every allocation after the start refused: the copy of the tool
# built with allocation_hook.cpp, run on a copy of examples/job, must print the committed
# transcript byte for byte, end with status 0, print nothing on standard error and write the
# same output.bin as the tool itself; its log must show that the hook was armed and refused
# nothing.
#
# usage: no_allocation_test.sh HOOKED_IMGREBUILD IMGREBUILD SOURCE_DIR
set -euo pipefail

hooked=$1 built=$2 source=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-no-allocation.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "no-allocation test: $*" >&2; exit 1; }

for dir in hooked built; do
  cp -r "$source/examples/job" "$scratch/$dir"
  rm -f "$scratch/$dir/output.bin"
done
(cd "$scratch/built" && exec "$built" </dev/null) >"$scratch/built.transcript" ||
  fail "the tool itself failed on the sample"
status=0
(cd "$scratch/hooked" && IMGREBUILD_ALLOCATION_LOG=$scratch/log exec "$hooked" </dev/null) \
  >"$scratch/hooked.transcript" 2>"$scratch/hooked.stderr" || status=$?

[[ $status == 0 ]] || fail "ended with status $status: $(head -c 300 "$scratch/hooked.stderr")"
[[ ! -s $scratch/hooked.stderr ]] || fail "wrote to standard error: $(head -c 300 "$scratch/hooked.stderr")"
[[ -f $scratch/log ]] || fail "the hook wrote no log"
log=$(<"$scratch/log")
echo "no-allocation test: $log"
cmp "$source/examples/expected-transcript.txt" "$scratch/hooked.transcript" >&2 ||
  fail "the transcript is not examples/expected-transcript.txt"
cmp "$scratch/built/output.bin" "$scratch/hooked/output.bin" >&2 ||
  fail "output.bin differs from the tool's own"
[[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
  fail "the hook was not armed, or refused allocations"
echo "no-allocation test: the sample ran byte for byte with every allocation after the start refused"
