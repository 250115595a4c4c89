#!/usr/bin/env bash
# imgrebuild.exe with a console as its standard input, as a double click starts it: under Wine a
# terminal (made by script(1)) serves as the console. Checks, on a copy of the sample job, that
# the run shows its transcript and writes output.bin, that it then waits (it is still running
# two seconds after output.bin is whole), and that Enter ends it at once with status 0.
#
# usage: windows_console_test.sh SOURCE_DIR IMGREBUILD_EXE EMULATOR...
set -euo pipefail

source=$1 exe=$2
shift 2
emulator=("$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-windows-console.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "windows console test: $*" >&2; exit 1; }

job=$scratch/job
cp -r "$source/examples/job" "$job"
rm -f "$job/output.bin"
outsize=$(awk 'NR == 2 { print $2 + 1024 }' "$job/file_info.txt")
command=$(printf '%q ' "${emulator[@]}" "$exe")

# Left: waits for the whole output.bin, two seconds more, notes whether the run has already
# ended, presses Enter and keeps the terminal open five seconds longer. Right: the run on the
# terminal (killed after 30 seconds), noting its status and the time it ended. A run that ends
# early makes the left side's Enter fail: the checks below say what happened.
{
  for ((k = 0; k < 300; ++k)); do
    [[ $(stat -c %s "$job/output.bin" 2>/dev/null) == "$outsize" ]] && break
    sleep 0.1
  done
  sleep 2
  [[ -e $scratch/ended ]] && touch "$scratch/ended-before-enter"
  date +%s.%N >"$scratch/enter"
  printf '\r'
  sleep 5
} | {
  status=0
  (cd "$job" && exec timeout -k 5 30 script -qec "$command" /dev/null) >"$scratch/console" ||
    status=$?
  echo "$status" >"$scratch/status"
  date +%s.%N >"$scratch/ended"
} || true

[[ $(stat -c %s "$job/output.bin" 2>/dev/null) == "$outsize" ]] ||
  fail "no output.bin of $outsize bytes"
[[ ! -e $scratch/ended-before-enter ]] || fail "the run ended without waiting for Enter"
[[ $(<"$scratch/status") == 0 ]] || fail "the run ended with status $(<"$scratch/status")"
awk -v enter="$(<"$scratch/enter")" -v ended="$(<"$scratch/ended")" \
  'BEGIN { exit !(ended - enter < 4) }' || fail "the run did not end within 4 seconds of Enter"
# The console shows the text among cursor movements, which stand for the blanks too.
shown=$(sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/console" | tr -d ' \r\n')
[[ $shown == *"loss_num=4"*"Programisfinished."* ]] || fail "the console did not show the transcript"
echo "windows console test: the run shows its transcript, waits, and ends on Enter"
