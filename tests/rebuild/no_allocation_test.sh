#!/usr/bin/env bash
# A whole run of the sample with every allocation after the start refused: the copy of the tool
# built with allocation_hook.cpp, run on a copy of examples/job, must print the committed
# transcript byte for byte, end with status 0, print nothing on standard error and write the
# same output.bin as the tool itself; its log must show that the hook was armed and refused
# nothing. Then the same for a job whose dump files hold skipped, cut and malformed lines, whose
# entry lines include a cut one, and whose job file goes on past numfile, against the tool's own
# transcript, with an output.bin of the right size left by an earlier run.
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

# The odd job: every kind of line that is not a whole packet.
for dir in odd-hooked odd-built; do
  mkdir "$scratch/$dir"
  (
    cd "$scratch/$dir"
    long=$(printf 'C0 00 00 01 00%0.s' {1..600})  # one line of 9000 characters: cut at 1999
    cut_name="x_0_0_0_1$(printf '_%.0s' {1..2100}).txt"
    printf 'odd job\r\nimagesize 5000\r\nnumfile 4\r\nSC_S 0\r\nd_0_0_0_3.txt\r\nd_0_0_0_3.txt\r\n%s\nd_0_4_0_5.txt\nnot an entry\nnor this\n' \
      "$cut_name" >file_info.txt
    {
      printf 'C0 00 00 01 %s\n' "$(printf '%02X ' {1..163})"   # a whole packet
      printf 'C0 00 00 02 00\n'                                # too short: skipped
      printf 'zz yy xx\n'                                      # not hexadecimal: skipped
      printf '\n\r\n'                                          # empty lines
      printf '%s\n' "$long"                                    # cut
      printf 'C1 00 00\0 03 00 11\n'                           # a NUL ends its text
      printf 'C0 00 00 03 %s\r\n' "$(printf '%02x\t' {1..163})" # tabs, lower case, CR LF
    } >d_0_0_0_3.txt
    printf 'C0 00 00 00 %s' "$(printf '7F %.0s' {1..163})" >d_0_4_0_5.txt  # no line feed
    head -c 6024 /dev/zero | tr '\0' 'o' >output.bin
  )
done
status=0
(cd "$scratch/odd-built" && exec "$built" </dev/null) >"$scratch/odd-built.transcript" || status=$?
(( status == 255 )) || fail "the tool itself ended the odd job with status $status, not 255"
grep -q 'read file open error' "$scratch/odd-built.transcript" ||
  fail "the odd job did not reach its cut entry line: $(tail -c 200 "$scratch/odd-built.transcript")"
status=0
rm -f "$scratch/log"
(cd "$scratch/odd-hooked" && IMGREBUILD_ALLOCATION_LOG=$scratch/log exec "$hooked" </dev/null) \
  >"$scratch/odd-hooked.transcript" 2>"$scratch/odd-hooked.stderr" || status=$?
(( status == 255 )) || fail "the odd job ended with status $status, not 255"
[[ ! -s $scratch/odd-hooked.stderr ]] || fail "wrote to standard error: $(head -c 300 "$scratch/odd-hooked.stderr")"
cmp "$scratch/odd-built.transcript" "$scratch/odd-hooked.transcript" >&2 ||
  fail "the odd job's transcript differs from the tool's own"
cmp "$scratch/odd-built/output.bin" "$scratch/odd-hooked/output.bin" >&2 ||
  fail "the odd job's output.bin differs from the tool's own"
log=$(<"$scratch/log")
echo "no-allocation test: odd job: $log"
[[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
  fail "the hook was not armed, or refused allocations, on the odd job"
echo "no-allocation test: the odd job ran byte for byte with every allocation after the start refused"
