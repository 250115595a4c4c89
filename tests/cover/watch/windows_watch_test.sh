#!/usr/bin/env bash
# imgcover.exe --watch of two stations' jobs with --vote and --image, the image written beside
# the job directories: the directories are looked at, not followed by notification, under Wine.
# Checks that the first survey is not followed by another while nothing in the jobs changes (the
# outputs and standard output written beside them do not count), that a new file in the second
# station's directory starts one, and that the image then equals a run's without --watch.
#
# usage: windows_watch_test.sh SOURCE_DIR IMGCOVER_EXE EMULATOR...
set -euo pipefail

source=$1 exe=$2
shift 2
emulator=("$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-windows-watch.XXXXXX")
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "windows watch test: $*" >&2; exit 1; }

cp -r "$source/examples/job" "$scratch/a"
cp -r "$source/examples/job" "$scratch/b"
# The second station's copy of one packet differs in one byte: a conflict that the vote leaves.
sed -i '1s/^\(C0 00 00 00 00 \)../\1AB/' "$scratch/b/dump_0_0_0_63.txt"
cd "$scratch"
lines() { wc -l <"$scratch/lines"; }
: >lines
"${emulator[@]}" "$exe" --watch --interval=0.2 --vote --image=w.bin a b >lines 2>err &
pid=$!
for ((wait = 0; $(lines) < 1; ++wait)); do
  (( wait < 600 )) || fail "no first survey after 60 s: $(cat err)"
  sleep 0.1
done
sleep 2
(( $(lines) == 1 )) || fail "$(lines) surveys of jobs that did not change"
echo poke >b/poke
for ((wait = 0; $(lines) < 2; ++wait)); do
  (( wait < 100 )) || fail "no survey 10 s after a new file in the second JOBDIR"
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
"${emulator[@]}" "$exe" --vote --image=one.bin a b >/dev/null || true
cmp w.bin one.bin >&2 || fail "the watch's image differs from one run's"
[[ ! -s err ]] || fail "standard error: $(cat err)"
echo "windows watch test: one survey while nothing changed, another on a change of the second JOBDIR"
