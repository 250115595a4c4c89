#!/usr/bin/env bash
# End-to-end benchmark: imgrebuild on a job made by dumpgen against the floor of a run (the input
# and output it cannot do without: bench/floor.cpp) and `cat` of the same dump files, and imgcover
# on the same job against imgrebuild.
#
#   bench/run.sh [-b BUILD_DIR] [-v BASELINE_BUILD_DIR] [-e NAME=VALUE] [-n ROUNDS] [-k RUNS]
#                [-c CPU] [-P PASSES] [-g PAGES] [-q] [IMAGE_SIZE]
#
# IMAGE_SIZE is in bytes, or with a K or M suffix (1000 and 1,000,000 bytes); the default and
# the largest is 23998976, the full-size job. The job is cut as an operator's would be: stretches
# of PAGES pages (default 1273), 5 % of the packets lost in the first pass, PASSES passes in all
# (default 2), each resending what was lost. `-g 1 -P 1 17920000` makes a job of 70,000 one-page
# entries. The whole script is pinned to processor CPU (default the last one; -c '' pins
# nothing), so that every command it times runs there.
#
# Each timed command is RUNS runs in a row (default 10) of one tool, timed as a whole: wall time,
# and CPU time (user and system) of the runs. After one warm-up run of each, the commands take
# turns in ROUNDS rounds (default 11): imgrebuild on the job, the floor on it, `cat` of its dump
# files to /dev/null, imgrebuild on a job of the same imagesize without dump files (what a run
# costs before it reads any: starting, filling the image with 0xFF, both writes of output.bin);
# unless -q, imgcover on the job with its coverage map and mapfile written, imgcover with the
# image written too, and imgcover on that job and two more stations' jobs of the same image
# (their own loss, a few corrupted copies) with --vote and --image too. The script prints the
# medians of the rounds' wall times and their ratios to cat's, the time per MB of dump text, and
# the medians of the rounds' ratios (each round runs them all, so these ratios are paired):
# imgrebuild / floor (wall and CPU time), imgrebuild / cat, floor / cat, imgcover / imgrebuild
# (map and mapfile; image, map and mapfile), three stations / one; and both tools' peak resident
# set size (GNU time). With -q that is all. Else, when the micro-benchmarks are built, the split
# of a run into its phases (fill, read, convert, place, write; see bench/split.cpp), each as its
# median over ROUNDS rounds in one process and as a ratio to cat's time for one run. Last,
# imgcover --watch on the job with the same map and mapfile, one process for all rounds: a
# survey started by a change of the job directory (a chmod of a file there, one event) against a
# one-shot run of imgcover, in turn, ROUNDS rounds of one each; the median of the ratios survey /
# one-shot, and the watch's resident set size after its first survey and after the last. With
# -v, the imgrebuild of BASELINE_BUILD_DIR runs on the same job in turn with the others, and the
# script prints the medians of the ratios imgrebuild / baseline (wall and CPU time); -e sets an
# environment variable for the baseline's runs alone, so that `-v build -e IMGREBUILD_SIMD=avx2`
# compares the widest converter with AVX2 in one build. Not a pass/fail check.
set -euo pipefail
source "$(dirname "$0")/pairing.sh"

build=build
baseline=
baseline_env=()
rounds=11
reps=10
cpu=$(( $(nproc) - 1 ))
passes=2
pages=1273
quick=0
while getopts "b:v:e:n:k:c:P:g:qh" opt; do
  case $opt in
    b) build=$OPTARG ;;
    v) baseline=$OPTARG ;;
    e) baseline_env+=("$OPTARG") ;;
    n) rounds=$OPTARG ;;
    k) reps=$OPTARG ;;
    c) cpu=$OPTARG ;;
    P) passes=$OPTARG ;;
    g) pages=$OPTARG ;;
    q) quick=1 ;;
    *) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
size_arg=${1:-23998976}
case $size_arg in
  *[Mm]) size=$((${size_arg%?} * 1000000)) ;;
  *[Kk]) size=$((${size_arg%?} * 1000)) ;;
  *) size=$size_arg ;;
esac
(( size > 23998976 )) && size=23998976

imgrebuild=$(realpath "$build/imgrebuild")
imgcover=$(realpath "$build/imgcover")
floor=$(realpath "$build/bench/imgrebuild_floor" 2>/dev/null || true)
repeat=$(realpath "$build/bench/imgrebuild_repeat" 2>/dev/null || true)
split=$(realpath "$build/bench/imgrebuild_split" 2>/dev/null || true)
dumpgen=$(realpath "$build/tools/dumpgen/dumpgen")
[[ -z $baseline ]] || baseline=$(realpath "$baseline/imgrebuild")
need_tools "$imgrebuild" "$imgcover" "$dumpgen" "${floor:-$build/bench/imgrebuild_floor}" \
  "${repeat:-$build/bench/imgrebuild_repeat}" ${baseline:+"$baseline"}
pin_to "$cpu"
make_scratch imgrebuild-bench "$size"
cut=(--loss 0.05 --passes "$passes" --pages "$pages")
"$dumpgen" "${cut[@]}" --seed 1 "$scratch/input.bin" "$scratch/job" >/dev/null
if (( !quick )); then
  # Two more stations' jobs of the same image, their own loss and a few corrupted copies.
  for station in 2 3; do
    "$dumpgen" "${cut[@]}" --seed "$station" --corrupt 0.001 "$scratch/input.bin" \
      "$scratch/job$station" >/dev/null
  done
fi
mkdir "$scratch/empty"
printf 'no dump files\nimagesize %d\nnumfile 0\nSC_S 0\n' "$size" >"$scratch/empty/file_info.txt"
cd "$scratch/job"
mapfile -t dumps < <(tail -n +5 file_info.txt)
dump_bytes=$(tail -n +5 file_info.txt | xargs cat | wc -c)

# The commands timed, as bench/repeat.cpp takes them: its options, then the command. Status 1 of
# imgcover (packets lacked) is what the job holds; anything else is a fault.
cmd_imgrebuild=("$imgrebuild")
cmd_floor=("$floor")
cmd_cat=(cat "${dumps[@]}")
# More names than one command line takes: xargs hands them to cat in a few runs of it.
printf '%s\n' "${dumps[@]}" >"$scratch/dumps.txt"
(( ${#dumps[@]} <= 10000 )) || cmd_cat=(xargs -a "$scratch/dumps.txt" cat)
cmd_empty=(-C "$scratch/empty" "$imgrebuild")
cmd_imgcover=(-s 1 "$imgcover" --png="$scratch/map.png" --mapfile="$scratch/map.txt")
# One station with the image written too: the same outputs as the three stations' run below.
cmd_imgcover_image=(-s 1 "$imgcover" --image="$scratch/image1.bin" --png="$scratch/map.png"
                    --mapfile="$scratch/map.txt")
# The three stations' jobs in one run, voting, with the image written besides the map and mapfile.
cmd_stations=(-s 1 "$imgcover" --vote --image="$scratch/image.bin" --png="$scratch/map.png"
              --mapfile="$scratch/map.txt" . ../job2 ../job3)
# The variables of -e set by imgrebuild_repeat itself: an `env` before the baseline would be one
# more program started in each of its runs, and timed with them.
cmd_baseline=()
for assignment in "${baseline_env[@]}"; do cmd_baseline+=(-E "$assignment"); done
cmd_baseline+=("$baseline")
run_imgcover() { timed imgcover 1 >/dev/null; }

commands=(imgrebuild floor cat empty)
(( quick )) || commands+=(imgcover imgcover_image stations)
[[ -z $baseline ]] || commands+=(baseline)
run_rounds "${commands[@]}"

rss_kib=$(/usr/bin/time -f %M "$imgrebuild" </dev/null 2>&1 >/dev/null | tail -n 1)
floor_rss_kib=$(/usr/bin/time -f %M "$floor" 2>&1 >/dev/null | tail -n 1)
entries=${#dumps[@]}
printf 'image %d bytes, %d entries, %.1f MB of dump text, %d pages a stretch, %d passes\n' \
  "$size" "$entries" "$(awk -v t="$dump_bytes" 'BEGIN { print t / 1e6 }')" "$pages" "$passes"
printf '%d rounds of %d runs each in a row after a warm-up, pinned to processor %s\n' \
  "$rounds" "$reps" "${cpu:-none}"
awk -v text="$dump_bytes" -v reps="$reps" -v tool="$(med imgrebuild)" -v floor="$(med floor)" \
    -v cat="$(med cat)" -v empty="$(med empty)" -v tool_cpu="$(med imgrebuild -c)" \
    -v floor_cpu="$(med floor -c)" -v cat_cpu="$(med cat -c)" -v empty_cpu="$(med empty -c)" 'BEGIN {
  mb = text / 1e6
  printf "%-28s %9s %9s %10s %9s\n", "one run, median of rounds", "wall ms", "CPU ms", "ms per MB", "/ cat"
  printf "%-28s %9.2f %9.2f %10.3f %9.2f\n", "imgrebuild", tool / reps / 1000, tool_cpu / reps / 1000, tool / reps / 1000 / mb, tool / cat
  printf "%-28s %9.2f %9.2f %10.3f %9.2f\n", "floor", floor / reps / 1000, floor_cpu / reps / 1000, floor / reps / 1000 / mb, floor / cat
  printf "%-28s %9.2f %9.2f %10.3f %9.2f\n", "cat of the dump files", cat / reps / 1000, cat_cpu / reps / 1000, cat / reps / 1000 / mb, 1
  printf "%-28s %9.2f %9.2f %10s %9.2f\n", "imgrebuild, no dump files", empty / reps / 1000, empty_cpu / reps / 1000, "", empty / cat
}'
printf 'paired, median of the rounds: imgrebuild / floor  %.3f wall, %.3f CPU;' \
  "$(paired imgrebuild floor)" "$(paired imgrebuild floor -c)"
printf ' imgrebuild / cat  %.3f; floor / cat  %.3f\n' "$(paired imgrebuild cat)" "$(paired floor cat)"
awk -v size="$size" -v rss="$rss_kib" -v floor_rss="$floor_rss_kib" 'BEGIN {
  outsize = (size + 1024) / 1048576
  printf "peak RSS  imgrebuild %.1f MiB = outsize %.1f MiB + %.1f MiB; floor %.1f MiB\n", rss / 1024, outsize, rss / 1024 - outsize, floor_rss / 1024
}'
if [[ -n $baseline ]]; then
  printf 'paired, median of the rounds: imgrebuild / baseline (%s%s)  %.3f wall, %.3f CPU\n' \
    "$baseline" "${baseline_env[*]:+ with ${baseline_env[*]}}" \
    "$(paired imgrebuild baseline)" "$(paired imgrebuild baseline -c)"
fi
(( quick )) && exit 0

cover_rss_kib=$( (/usr/bin/time -f %M "$imgcover" --png="$scratch/map.png" --mapfile="$scratch/map.txt" \
  >/dev/null || true) 2>&1 | tail -n 1)
printf 'paired, median of the rounds: imgcover --png --mapfile / imgrebuild  %.3f wall, %.3f CPU\n' \
  "$(paired imgcover imgrebuild)" "$(paired imgcover imgrebuild -c)"
printf 'paired, median of the rounds: imgcover --image --png --mapfile / imgrebuild  %.3f wall, %.3f CPU\n' \
  "$(paired imgcover_image imgrebuild)" "$(paired imgcover_image imgrebuild -c)"
printf 'paired, median of the rounds: three stations (--vote --image) / one station  %.3f;' \
  "$(paired stations imgcover)"
printf ' / one station with --image too (the same outputs)  %.3f\n' "$(paired stations imgcover_image)"
printf 'imgcover peak RSS  %.1f MiB\n' "$(awk -v k="$cover_rss_kib" 'BEGIN { print k / 1024 }')"

# Wall time of one run of the command, in microseconds.
wall_us() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}
runs=$rounds
tool_us=$(( $(med imgrebuild) / reps ))
cat_us=$(( $(med cat) / reps ))

# imgcover --watch: each chmod of `poke` is one change of the job directory, one survey, one JSON
# line on the pipe.
touch "$scratch/job/poke"
mkfifo "$scratch/watch.fifo"
"$imgcover" --watch --interval=0 --png="$scratch/wmap.png" --mapfile="$scratch/wmap.txt" \
  >"$scratch/watch.fifo" &
watch_pid=$!
exec {watch_fd}<"$scratch/watch.fifo"
read -r -u "$watch_fd" _
rss_of_watch() { awk '/^VmRSS:/ { print $2 }' "/proc/$watch_pid/status"; }
watch_rss_first=$(rss_of_watch)
mode=+x
run_watch_survey() { chmod "u$mode" "$scratch/job/poke"; read -r -u "$watch_fd" _; }
watch_ratios=()
for ((r = 0; r < runs; ++r)); do
  [[ $mode == +x ]] && mode=-x || mode=+x
  watch_us=$(wall_us run_watch_survey)
  one_us=$(wall_us run_imgcover)
  watch_ratios+=("$(awk -v a="$watch_us" -v b="$one_us" 'BEGIN { printf "%.4f", a / b }')")
done
watch_rss_last=$(rss_of_watch)
kill -TERM "$watch_pid"
wait "$watch_pid" || true
exec {watch_fd}<&-
printf 'ratio imgcover --watch survey / one-shot imgcover, median of %d rounds in turn  %.2f\n' \
  "$runs" "$(printf '%s\n' "${watch_ratios[@]}" | median)"
printf 'imgcover --watch VmRSS  %.1f MiB after its first survey, %.1f MiB after %d more\n' \
  "$(awk -v k="$watch_rss_first" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$watch_rss_last" 'BEGIN { print k / 1024 }')" "$runs"

if [[ -x $split ]]; then
  "$split" -n "$runs" "$scratch/job" >"$scratch/split.txt"
  awk -v cat="$cat_us" -v tool="$tool_us" -v runs="$runs" '{ name[NR] = $1; us[NR] = $2; sum += $2 } END {
    printf "split of a run, medians of %d rounds in one process\n", runs
    printf "%-26s %9s %10s %9s\n", "phase", "ms", "", "ratio"
    for (i = 1; i <= NR; ++i) printf "%-26s %9.1f %10s %9.2f\n", name[i], us[i] / 1000, "", us[i] / cat
    printf "%-26s %9.1f %10s %9.2f\n", "rest of the run", (tool - sum) / 1000, "", (tool - sum) / cat
  }' "$scratch/split.txt"
else
  echo "split of a run: not built ($build/bench/imgrebuild_split needs -DIMGREBUILD_BENCHMARKS=ON)"
fi
