#!/usr/bin/env bash
# Two build trees of the project on the same jobs: imgcover, imgrebuild and dumpgen must behave
# byte for byte alike (standard output and error, exit status, every file written), times and the
# builds' own paths aside. The jobs: the sample, a job with a re-dump of its request lines, one
# with corrupted lines and CR LF, and three stations (two corrupting), each through the reports,
# the request lines with their options, every output with and without --keep-conflicts, bad
# usage, and a watch of three seconds; dumpgen's jobs and re-dumps; imgrebuild's transcript and
# output.bin. A refactoring is held to it against the build before.
#
#   tools/differential-cover.sh OLD_BUILD_DIR NEW_BUILD_DIR SOURCE_DIR
#
# Ends with status 1 when any case differs, naming it.
set -uo pipefail
(( $# == 3 )) || { sed -n "2,12p" "$0" | sed "s/^# \{0,1\}//"; exit 2; }
old=$(realpath "$1") new=$(realpath "$2") src=$(realpath "$3")
scratch=$(mktemp -d /tmp/imgrebuild-cover-diff.XXXXXX); trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/jobs"; cd "$scratch/jobs"
cp -r "$src/examples/job" sample
head -c 3000000 /dev/urandom > img.bin
mk() { local b=$1; shift; (cd "$scratch/jobs" && "$b/tools/dumpgen/dumpgen" "$@" >/dev/null); }
mk "$old" --loss 0.08 --seed 3 --pages 300 img.bin redump
ranges=$("$old/imgcover" --requests=8 redump | head -1)
cp -r redump redump_new_dg
mk "$old" --redump="$ranges" --loss 0.02 --seed 4 img.bin redump
mk "$new" --redump="$ranges" --loss 0.02 --seed 4 img.bin redump_new_dg
diff -r redump redump_new_dg >/dev/null && echo "dumpgen --redump: same" || { echo "DIFF dumpgen --redump"; }
rm -rf redump_new_dg
mk "$old" --loss 0.05 --seed 5 --pages 200 img.bin north
mk "$new" --loss 0.05 --seed 5 --pages 200 img.bin north_new_dg
diff -r north north_new_dg >/dev/null && echo "dumpgen: same" || echo "DIFF dumpgen"
rm -rf north_new_dg
mk "$old" --loss 0.07 --seed 6 --pages 200 --corrupt 0.01 img.bin south
mk "$old" --loss 0.05 --seed 7 --pages 200 --corrupt 0.01 img.bin east
mk "$old" --loss 0.1 --seed 8 --pages 250 --corrupt 0.02 --crlf img.bin crlf
status=0 n=0
mask() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z/TIME/g; s/\b1[0-9]{9}(\.[0-9]+)?\b/UNIX/g; s/\b1[0-9]{12}\b/UNIX_MS/g; s/(duration_seconds[^ ]*) [0-9.e+-]+/\1 D/g; s/imgrebuild-cover-diff\.[A-Za-z0-9]+/SCRATCH/g' "$@"; }
run_case() {  # name, command (run by bash with $B the side's build)
  local name=$1 cmd=$2 side b f
  for side in old new; do
    b=$old; [[ $side == new ]] && b=$new
    rm -rf "$scratch/$side"; mkdir -p "$scratch/$side/out"; cp -r "$scratch/jobs/." "$scratch/$side/"
    (cd "$scratch/$side" && B=$b bash -c "$cmd") >"$scratch/$side.stdout" 2>"$scratch/$side.stderr"
    echo $? >"$scratch/$side.status"
    sed -i "s#$b#BUILD#g; s#$scratch/$side#HERE#g" "$scratch/$side.stdout" "$scratch/$side.stderr"
    mask -i "$scratch/$side.stdout" "$scratch/$side.stderr"
    for f in "$scratch/$side/out/"*; do
      [[ -f $f ]] || continue
      case $f in *.png|*.bin) ;; *) sed -i "s#$b#BUILD#g; s#$scratch/$side#HERE#g" "$f"; mask -i "$f" ;; esac
    done
  done
  n=$((n+1))
  for part in stdout stderr status; do
    cmp -s "$scratch/old.$part" "$scratch/new.$part" ||
      { echo "DIFF $name: $part"; diff "$scratch/old.$part" "$scratch/new.$part" | head -6; status=1; }
  done
  diff -r "$scratch/old/out" "$scratch/new/out" >/dev/null ||
    { echo "DIFF $name: outputs"; diff -r "$scratch/old/out" "$scratch/new/out" | head -6; status=1; }
}
outs="--png=out/m.png --mapfile=out/m.map --image=out/m.bin --html=out/m.html --metrics=out/m.prom"
for job in sample redump crlf "north south east" "north south"; do
  for args in "" "--format=json" "--format=csv" "--requests" "--requests=4 --packet-lists" \
              "--requests --budget=80,3" "--requests --no-conflicts --join=2" \
              "--keep-conflicts --format=json" "--vote" "$outs" "--keep-conflicts $outs" \
              "--requests-for=${job%% *} --requests" "--bogus" "--png=$job"; do
    run_case "$job $args" "\$B/imgcover $args $job"
  done
  run_case "$job watch" "timeout -s INT 3 \$B/imgcover --watch --interval=0.2 $outs $job; echo rc=\$?"
done
run_case "missing job" "\$B/imgcover nojob; mkdir empty; \$B/imgcover empty --format=json"
run_case "help" "\$B/imgcover --help; \$B/imgcover --version; \$B/tools/dumpgen/dumpgen --help"
for job in sample redump crlf north; do
  run_case "imgrebuild $job" "cd $job && \$B/imgrebuild </dev/null; echo rc=\$?; cp output.bin ../out/o.bin"
done
echo "cases: $n, status $status"
exit $status
