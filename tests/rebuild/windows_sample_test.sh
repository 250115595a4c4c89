#!/usr/bin/env bash
# The Windows build on the sample job, under an emulator (Wine), against the Linux build. Checks
# that imgrebuild.exe, run in a copy of examples/job with standard input at its end:
# - prints examples/expected-transcript.txt byte for byte (CR LF, never CR CR LF) and nothing
#   on standard error, and ends with status 0;
# - writes the same output.bin as the Linux imgrebuild run on another copy of the job.
#
# usage: windows_sample_test.sh SOURCE_DIR IMGREBUILD_EXE LINUX_IMGREBUILD EMULATOR...
set -euo pipefail

source=$1 exe=$2 linux=$3
shift 3
emulator=("$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-windows-sample.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "windows sample test: $*" >&2; exit 1; }

for side in windows linux; do
  cp -r "$source/examples/job" "$scratch/$side"
  rm -f "$scratch/$side/output.bin"
done
status=0
(cd "$scratch/windows" && exec "${emulator[@]}" "$exe" </dev/null) \
  >"$scratch/windows.transcript" 2>"$scratch/windows.stderr" || status=$?
(cd "$scratch/linux" && exec "$linux" </dev/null) >"$scratch/linux.transcript" ||
  fail "the Linux imgrebuild failed on the sample"

(( status == 0 )) || fail "imgrebuild.exe ended with status $status: $(cat "$scratch/windows.stderr")"
[[ ! -s $scratch/windows.stderr ]] ||
  fail "imgrebuild.exe wrote to standard error: $(cat "$scratch/windows.stderr")"
cmp "$source/examples/expected-transcript.txt" "$scratch/windows.transcript" >&2 ||
  fail "imgrebuild.exe's transcript is not examples/expected-transcript.txt"
[[ -s $scratch/linux/output.bin ]] || fail "the Linux imgrebuild wrote no output.bin"
cmp "$scratch/linux/output.bin" "$scratch/windows/output.bin" >&2 ||
  fail "imgrebuild.exe and the Linux imgrebuild write different output.bin files"
echo "windows sample test: imgrebuild.exe prints the sample's transcript and writes the Linux output.bin"
