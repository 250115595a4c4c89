#!/usr/bin/env bash
# imgcover on the sample, with a line added that is noted as skipped, with every allocation after
# its start refused: the copy built with
# allocation_hook.cpp (armed at its first read of the job file) must print what imgcover itself
# prints, end with the same status, print nothing else on standard error and write the same map
# and mapfile (but for the mapfile's command line), in every report format; the second and later
# runs find the map and the mapfile there already, so that each entry's dump file is compared
# with them; then the same with two stations' jobs, --vote, --confine and --image, and with 64
# stations' jobs, --vote and --image. Each run's log
# must show that the hook was armed and refused nothing. Then imgcover --watch with every output, made to
# survey five times by changes of the job directory and ended by SIGTERM, of one station's job
# and of two stations' with --vote and --image: the hooked copy's JSON lines (but for their time)
# and files equal the built one's, every survey's line is the same, and its log shows nothing
# refused after its first survey began.
#
# Then copies that settle and the checksum: a complete job cut by dumpgen with corrupted lines and
# two whole re-dumps, checked against its CRC-32, its SHA-256 and a wrong digest (which tries the
# values of the bytes left in conflict), as a report, with --image and as request lines.
#
# usage: no_allocation_test.sh HOOKED_IMGCOVER IMGCOVER SOURCE_DIR DUMPGEN
set -euo pipefail

hooked=$1 built=$2 source=$3 dumpgen=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-no-allocation.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "imgcover no-allocation test: $*" >&2; exit 1; }

cp -r "$source/examples/job" "$scratch/job"
# A line of 168 values whose packet number composes negative: skipped, and noted in every report.
sed -n '1s/^C0 00 00 00/C0 8000 00 00/p' "$scratch/job/dump_0_64_0_127.txt" >>"$scratch/job/dump_0_64_0_127.txt"
cp -r "$scratch/job" "$scratch/job2"
# A second station whose copies of the first stretch's packets differ in one byte, and a third copy
# of the first packet (in a range of its own) that settles the byte.
sed -n 1p "$scratch/job/dump_0_0_0_63.txt" >"$scratch/job2/again_0_0_0_0.txt"
sed -i '1s/^\(C0 00 00 00 00 \)../\1AB/' "$scratch/job2/dump_0_0_0_63.txt"
sed -i 's/^numfile 5$/numfile 6/; $a again_0_0_0_0.txt' "$scratch/job2/file_info.txt"
# The most stations a run takes: 62 more, copies of the two (their files of the same bytes), every
# third with one more byte of its own in its first packet.
many=(../job ../job2)
for ((k = 3; k <= 64; ++k)); do
  from=job
  (( k % 2 == 0 )) && from=job2
  cp -r "$scratch/$from" "$scratch/m$k"
  (( k % 3 == 0 )) && sed -i "1s/^\(C0 00 00 00 00 \)../\1$(printf %02X "$k")/" "$scratch/m$k/dump_0_0_0_63.txt"
  many+=("../m$k")
done
mkdir "$scratch/hooked" "$scratch/built"
for stations in one two many; do
for format in --format=text --format=json --format=csv --requests=2; do
  extra=(../job)
  if [[ $stations == two ]]; then
    extra=(--vote --confine --image=image.bin ../job ../job2)
    [[ $format == --requests=2 ]] && extra+=(--requests-for=../job2)
  elif [[ $stations == many ]]; then
    extra=(--vote --image=image.bin "${many[@]}")
    [[ $format == --requests=2 ]] && extra+=(--requests-for=../m64)
  fi
  for side in hooked built; do
    program=$hooked
    [[ $side == built ]] && program=$built
    status=0
    (cd "$scratch/$side" && IMGREBUILD_ALLOCATION_LOG=$scratch/$side.log \
      exec "$program" "$format" --png=map.png --mapfile=map.txt "${extra[@]}") \
      >"$scratch/$side.out" 2>"$scratch/$side.err" || status=$?
    echo "$status" >"$scratch/$side.status"
  done
  cmp "$scratch/built.out" "$scratch/hooked.out" >&2 || fail "$format: standard output differs"
  cmp "$scratch/built.err" "$scratch/hooked.err" >&2 || fail "$format: standard error differs"
  cmp "$scratch/built.status" "$scratch/hooked.status" >&2 ||
    fail "$format: status $(<"$scratch/hooked.status") instead of $(<"$scratch/built.status")"
  cmp "$scratch/built/map.png" "$scratch/hooked/map.png" >&2 || fail "$format: the maps differ"
  cmp <(grep -v '^# Command line:' "$scratch/built/map.txt") \
    <(grep -v '^# Command line:' "$scratch/hooked/map.txt") >&2 || fail "$format: the mapfiles differ"
  log=$(<"$scratch/hooked.log")
  [[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
    fail "$format: the hook was not armed, or refused allocations: $log"
  if [[ $stations != one ]]; then
    cmp "$scratch/built/image.bin" "$scratch/hooked/image.bin" >&2 || fail "$format: the images differ"
  fi
  echo "imgcover no-allocation test: $stations station(s), $format: $log"
done
done

head -c 40000 "$source/examples/picture.bmp" >"$scratch/full.bin"
"$dumpgen" --pages 16 --corrupt 0.05 --seed 7 "$scratch/full.bin" "$scratch/full" >/dev/null
for seed in 8 9; do
  "$dumpgen" --corrupt 0.05 --seed "$seed" --redump=0:0-0:156 "$scratch/full.bin" "$scratch/full" >/dev/null
done
crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$scratch/full.bin")
sha=$(sha256sum <"$scratch/full.bin" | cut -c1-64)
for expect in "crc32:$crc" "sha256:$sha" "sha256:$(tr 0-9a-f 1-9a-f0 <<<"$sha")"; do
for shape in --format=json --requests; do
  for side in hooked built; do
    program=$hooked
    [[ $side == built ]] && program=$built
    status=0
    (cd "$scratch/$side" && IMGREBUILD_ALLOCATION_LOG=$scratch/$side.log \
      exec "$program" "$shape" --expect="$expect" --image=full.img ../full) \
      >"$scratch/$side.out" 2>"$scratch/$side.err" || status=$?
    echo "$status" >"$scratch/$side.status"
  done
  what="--expect=${expect%%:*} $shape"
  cmp "$scratch/built.out" "$scratch/hooked.out" >&2 || fail "$what: standard output differs"
  cmp "$scratch/built.err" "$scratch/hooked.err" >&2 || fail "$what: standard error differs"
  cmp "$scratch/built.status" "$scratch/hooked.status" >&2 || fail "$what: the statuses differ"
  cmp "$scratch/built/full.img" "$scratch/hooked/full.img" >&2 || fail "$what: the images differ"
  log=$(<"$scratch/hooked.log")
  [[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
    fail "$what: the hook was not armed, or refused allocations: $log"
  echo "imgcover no-allocation test: $what, status $(<"$scratch/hooked.status"): $log"
done
done
# The request lines with a new ledger (one already there is read before the start, but after
# the hook is armed): the pages' history taken before the start, where the pages stand and the
# forecast told of the ledger by a name longer than a string holds without allocating, and the
# record appended.
for side in hooked built; do
  program=$hooked
  [[ $side == built ]] && program=$built
  status=0
  (cd "$scratch/$side" && IMGREBUILD_ALLOCATION_LOG=$scratch/$side.log \
    exec "$program" --requests=2 --budget=40 --ledger=requests.ledger ../job) \
    >"$scratch/$side.out" 2>"$scratch/$side.err" || status=$?
  echo "$status" >"$scratch/$side.status"
done
cmp "$scratch/built.out" "$scratch/hooked.out" >&2 || fail "--ledger: standard output differs"
cmp "$scratch/built.err" "$scratch/hooked.err" >&2 || fail "--ledger: standard error differs"
cmp "$scratch/built.status" "$scratch/hooked.status" >&2 || fail "--ledger: the statuses differ"
grep -q '^imgcover: note: requests.ledger: forecast' "$scratch/hooked.err" ||
  fail "--ledger: no forecast: $(cat "$scratch/hooked.err")"
log=$(<"$scratch/hooked.log")
[[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
  fail "--ledger: the hook was not armed, or refused allocations: $log"
echo "imgcover no-allocation test: --ledger: $log"
(( $(wc -l <"$scratch/hooked/requests.ledger") == 1 )) || fail "--ledger: not one record"

grep -q '"checksum": {"result": "passed"' <(cd "$scratch/built" && "$built" --format=json --expect="sha256:$sha" ../full || true) ||
  fail "the full job does not pass its own SHA-256"

# --watch: five surveys, each started by a chmod of `poke` (one change of a job directory), of one
# station's job and then of two with --vote and --image (the poke in either directory in turn).
touch "$scratch/job/poke" "$scratch/job2/poke"
pokes=0
for stations in one two; do
dirs=(../job)
[[ $stations == two ]] && dirs=(--vote --image=w.bin ../job ../job2)
for side in hooked built; do
  program=$hooked
  [[ $side == built ]] && program=$built
  rm -f "$scratch/$side.log"
  # There before the watch starts: a poke before its first line would go unseen.
  : >"$scratch/$side.lines"
  (cd "$scratch/$side" && IMGREBUILD_ALLOCATION_LOG=$scratch/$side.log \
    exec "$program" --watch --interval=0 --png=w.png --mapfile=w.txt --html=w.html \
    --metrics=w.prom "${dirs[@]}") >"$scratch/$side.lines" 2>"$scratch/$side.err" &
  pid=$!
  for ((k = 1; k <= 5; ++k)); do
    for ((wait = 0; $(wc -l <"$scratch/$side.lines") < k; ++wait)); do
      (( wait < 200 )) || { kill "$pid"; fail "--watch ($side): no survey $((k + 1)) after 10 s: $(cat "$scratch/$side.err")"; }
      sleep 0.05
    done
    poke=$scratch/job/poke
    [[ $stations == two ]] && (( k % 2 == 0 )) && poke=$scratch/job2/poke
    # Another mode each time (chmod does nothing for the mode a file has already).
    (( ++pokes % 2 )) && chmod 700 "$poke" || chmod 600 "$poke"
  done
  for ((wait = 0; $(wc -l <"$scratch/$side.lines") < 6; ++wait)); do
    (( wait < 200 )) || { kill "$pid"; fail "--watch: no sixth survey after 10 s"; }
    sleep 0.05
  done
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  (( status == 1 )) || fail "--watch ($side): status $status after SIGTERM, not the last survey's 1"
done
strip_time() { sed -E 's/^\{"time": "[^"]*", //; s/, "fresh": \{[^}]*\}//' "$1"; }
cmp <(strip_time "$scratch/built.lines") <(strip_time "$scratch/hooked.lines") >&2 ||
  fail "--watch ($stations): the JSON lines differ"
# Every survey of the same jobs says the same.
(( $(strip_time "$scratch/hooked.lines" | sort -u | wc -l) == 1 )) ||
  fail "--watch ($stations): the surveys differ: $(cat "$scratch/hooked.lines")"
cmp "$scratch/built.err" "$scratch/hooked.err" >&2 || fail "--watch ($stations): standard error differs"
files=(w.png w.prom)
[[ $stations == two ]] && files+=(w.bin)
for file in "${files[@]}"; do
  [[ $file == w.prom ]] &&
    filter=(grep -vE '^imgcover_(last_survey|last_good_survey|survey_duration|newest_dump|station_last_delivery)') ||
    filter=(cat)
  cmp <("${filter[@]}" "$scratch/built/$file") <("${filter[@]}" "$scratch/hooked/$file") >&2 ||
    fail "--watch ($stations): $file differs"
done
log=$(<"$scratch/hooked.log")
[[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
  fail "--watch ($stations): the hook was not armed, or refused allocations: $log"
echo "imgcover no-allocation test: --watch, $stations station(s), six surveys: $log"
done
echo "imgcover no-allocation test: every format ran byte for byte with every allocation after the start refused"
