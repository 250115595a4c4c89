#!/usr/bin/env bash
# imgcover --watch --sync: the files written reach the disk at most once per its seconds and at
# the end of the watch. The copy with the fault hook counts every fsync() of a file ("sync") and
# of a directory ("dirsync"). Three surveys or more that change the map and the mapfile (the
# first one and two appends of lines), then SIGTERM: without --sync every write is synced (one
# of each for each rename); with --sync=3600 the first survey's two and, at the end, the two
# written since (four); the outputs hold the last survey's bytes either way.
#
# usage: sync_test.sh HOOKED_IMGCOVER SOURCE_DIR
set -euo pipefail
hooked=$1 source=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-sync.XXXXXX")
watcher=
trap '[[ -z $watcher ]] || kill "$watcher" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "imgcover sync test: $*" >&2; exit 1; }
never="open 999999999 SIGINT"  # a fault that is never made: the calls are only counted

count_of() { tr ' ' '\n' <"$scratch/counts" | sed -n "s/^$1=//p"; }
wait_lines() {
  for ((w = 0; $(wc -l <"$scratch/out") < $1; ++w)); do
    (( w < 200 )) || fail "$2: no survey $1 after 10 s"
    sleep 0.05
  done
}

for sync in "" --sync=3600; do
  rm -rf "$scratch/job" "$scratch/counts" "$scratch/map."*
  cp -r "$source/examples/job" "$scratch/job"
  dump=$scratch/job/dump_0_64_0_127.txt
  head -n 20 "$dump" >"$scratch/rest"
  sed -i '1,20d' "$dump"
  : >"$scratch/out"
  (cd "$scratch" && IMGREBUILD_FAULT=$never IMGREBUILD_FAULT_COUNTS=$scratch/counts \
    exec "$hooked" --watch --interval=0 ${sync:+"$sync"} --png=map.png --mapfile=map.txt job) \
    >"$scratch/out" 2>"$scratch/err" &
  watcher=$!
  wait_lines 1 "${sync:-no --sync}"
  head -n 10 "$scratch/rest" >>"$dump"
  wait_lines 2 "${sync:-no --sync}"
  tail -n 10 "$scratch/rest" >>"$dump"
  wait_lines 3 "${sync:-no --sync}"
  # An append that a survey caught half written brings one more survey: the last one first.
  for ((lines = 0; lines != $(wc -l <"$scratch/out"); )); do
    lines=$(wc -l <"$scratch/out")
    sleep 0.5
  done
  kill -TERM "$watcher"
  status=0
  wait "$watcher" || status=$?
  watcher=
  [[ $status == 1 ]] || fail "${sync:-no --sync}: status $status: $(<"$scratch/err")"
  renames=$(count_of rename)
  (( renames >= 6 )) || fail "${sync:-no --sync}: $(<"$scratch/counts"): fewer than 6 writes"
  want=$renames
  [[ -n $sync ]] && want=4
  [[ $(count_of sync) == "$want" && $(count_of dirsync) == "$want" ]] ||
    fail "${sync:-no --sync}: $(<"$scratch/counts"), not $want syncs of files and of directories"
  (cd "$scratch" && "$hooked" --png=one.png --mapfile=one.txt job >/dev/null) || true
  cmp "$scratch/map.png" "$scratch/one.png" >&2 || fail "${sync:-no --sync}: the map differs"
  cmp <(grep -v '^# Command line:' "$scratch/map.txt") \
    <(grep -v '^# Command line:' "$scratch/one.txt") >&2 || fail "${sync:-no --sync}: the mapfile differs"
  echo "imgcover sync test: ${sync:-no --sync}: $(<"$scratch/counts")"
done
