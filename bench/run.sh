#!/usr/bin/env bash
# End-to-end benchmark: imgrebuild on a job made by dumpgen against `cat` of the same dump files,
# and imgcover on the same job against imgrebuild.
#
#   bench/run.sh [-b BUILD_DIR] [-v BASELINE_BUILD_DIR] [-e NAME=VALUE] [-n RUNS] [IMAGE_SIZE]
#
# IMAGE_SIZE is in bytes, or with a K or M suffix (1000 and 1,000,000 bytes); the default and
# the largest is 23998976, the full-size job. The job is cut as an operator's would be: stretches
# of 1273 pages, 5 % of the packets lost in the first pass, a second pass for what was lost.
# The commands run in turn, RUNS times each (default 21) after one warm-up run of each:
# imgrebuild on the job, `cat` of its dump files to /dev/null, and imgrebuild on a job of the
# same imagesize without dump files (what a run costs before it reads any: starting, filling the
# image with 0xFF, both writes of output.bin), and imgcover on the job with its coverage map and
# mapfile written, and imgcover on that job and two more stations' jobs of the same image (their
# own loss, a few corrupted copies) with --vote and --image too, paired with the one-station run
# of its round and with a one-station run that writes the image too (the same outputs). The
# script prints the medians of wall time, their ratios to cat's, the time per MB of dump text, the medians of the rounds' ratios imgrebuild / cat and imgcover /
# imgrebuild (each round runs all of them, so these ratios are paired), the same of three
# stations / one, and both tools' peak resident set size (GNU time). Then, when the
# micro-benchmarks are built, the split of a
# run into its phases (fill, read, convert, place, write; see bench/split.cpp), each as its
# median over RUNS rounds in one process and as a ratio to cat's time. Last, imgcover --watch on
# the job with the same map and mapfile, one process for all rounds: a survey started by a change
# of the job directory (a chmod of a file there, one event) against a one-shot run of imgcover,
# in turn, RUNS rounds; the median of the ratios survey / one-shot, and the watch's resident set
# size after its first survey and after the last. With -v, the imgrebuild
# of BASELINE_BUILD_DIR runs on the same job in turn with the others, and the script prints the
# median of the ratios imgrebuild / baseline taken run by run; -e sets an environment variable
# for the baseline's runs alone, so that `-v build -e IMGREBUILD_SIMD=avx2` compares the widest
# converter with AVX2 in one build. Not a pass/fail check.
set -euo pipefail

build=build
baseline=
baseline_env=()
runs=21
while getopts "b:v:e:n:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    v) baseline=$OPTARG ;;
    e) baseline_env+=("$OPTARG") ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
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
split=$(realpath "$build/bench/imgrebuild_split" 2>/dev/null || true)
dumpgen=$(realpath "$build/tools/dumpgen/dumpgen")
[[ -z $baseline ]] || baseline=$(realpath "$baseline/imgrebuild")
for tool in "$imgrebuild" "$imgcover" "$dumpgen" ${baseline:+"$baseline"}; do
  [[ -x $tool ]] || { echo "not built: $tool (build first, or give -b BUILD_DIR)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
head -c "$size" /dev/urandom >"$scratch/input.bin"
"$dumpgen" --loss 0.05 --passes 2 --seed 1 "$scratch/input.bin" "$scratch/job" >/dev/null
# Two more stations' jobs of the same image, their own loss and a few corrupted copies.
for station in 2 3; do
  "$dumpgen" --loss 0.05 --passes 2 --seed "$station" --corrupt 0.001 "$scratch/input.bin" \
    "$scratch/job$station" >/dev/null
done
mkdir "$scratch/empty"
printf 'no dump files\nimagesize %d\nnumfile 0\nSC_S 0\n' "$size" >"$scratch/empty/file_info.txt"
cd "$scratch/job"
mapfile -t dumps < <(tail -n +5 file_info.txt)
dump_bytes=$(cat "${dumps[@]}" | wc -c)

# Wall time of one run of the command, in microseconds.
wall_us() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}
run_imgrebuild() { "$imgrebuild" </dev/null >/dev/null; }
run_empty() { cd "$scratch/empty" && "$imgrebuild" </dev/null >/dev/null; cd "$scratch/job"; }
run_cat() { cat "${dumps[@]}" >/dev/null; }
# Status 1 (packets lacked) is what the job holds; anything else is a fault.
run_imgcover() {
  local status=0
  "$imgcover" --png="$scratch/map.png" --mapfile="$scratch/map.txt" >/dev/null || status=$?
  (( status <= 1 )) || { echo "imgcover failed with status $status" >&2; exit 1; }
}
# One station with the image written too: the same outputs as the three stations' run below.
run_imgcover_image() {
  local status=0
  "$imgcover" --image="$scratch/image1.bin" --png="$scratch/map.png" --mapfile="$scratch/map.txt" \
    >/dev/null || status=$?
  (( status <= 1 )) || { echo "imgcover --image failed with status $status" >&2; exit 1; }
}
# The three stations' jobs in one run, voting, with the image written besides the map and mapfile.
run_stations() {
  local status=0
  "$imgcover" --vote --image="$scratch/image.bin" --png="$scratch/map.png" \
    --mapfile="$scratch/map.txt" . ../job2 ../job3 >/dev/null || status=$?
  (( status <= 1 )) || { echo "imgcover on three stations failed with status $status" >&2; exit 1; }
}
run_baseline() { env "${baseline_env[@]}" "$baseline" </dev/null >/dev/null; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_imgrebuild
run_cat
run_empty
run_imgcover
run_imgcover_image
run_stations
[[ -z $baseline ]] || run_baseline
tool_times=() cat_times=() empty_times=() cover_times=() cover_ratios=() pair_ratios=() cat_ratios=()
stations_ratios=() stations_image_ratios=()
for ((r = 0; r < runs; ++r)); do
  tool_times+=("$(wall_us run_imgrebuild)")
  cat_times+=("$(wall_us run_cat)")
  empty_times+=("$(wall_us run_empty)")
  cover_times+=("$(wall_us run_imgcover)")
  cat_ratios+=("$(awk -v a="${tool_times[r]}" -v b="${cat_times[r]}" 'BEGIN { printf "%.4f", a / b }')")
  cover_ratios+=("$(awk -v a="${cover_times[r]}" -v b="${tool_times[r]}" 'BEGIN { printf "%.4f", a / b }')")
  stations_us=$(wall_us run_stations)
  stations_ratios+=("$(awk -v a="$stations_us" -v b="${cover_times[r]}" 'BEGIN { printf "%.4f", a / b }')")
  image_us=$(wall_us run_imgcover_image)
  stations_image_ratios+=("$(awk -v a="$stations_us" -v b="$image_us" 'BEGIN { printf "%.4f", a / b }')")
  if [[ -n $baseline ]]; then
    base_us=$(wall_us run_baseline)
    pair_ratios+=("$(awk -v a="${tool_times[r]}" -v b="$base_us" 'BEGIN { printf "%.4f", a / b }')")
  fi
done
tool_us=$(printf '%s\n' "${tool_times[@]}" | median)
cat_us=$(printf '%s\n' "${cat_times[@]}" | median)
empty_us=$(printf '%s\n' "${empty_times[@]}" | median)
cover_us=$(printf '%s\n' "${cover_times[@]}" | median)
cover_ratio=$(printf '%s\n' "${cover_ratios[@]}" | median)
cat_ratio=$(printf '%s\n' "${cat_ratios[@]}" | median)
rss_kib=$(/usr/bin/time -f %M "$imgrebuild" </dev/null 2>&1 >/dev/null | tail -n 1)
cover_rss_kib=$( (/usr/bin/time -f %M "$imgcover" --png="$scratch/map.png" --mapfile="$scratch/map.txt" \
  >/dev/null || true) 2>&1 | tail -n 1)

awk -v size="$size" -v files="${#dumps[@]}" -v text="$dump_bytes" -v runs="$runs" -v rss="$rss_kib" \
    -v tool="$tool_us" -v cat="$cat_us" -v empty="$empty_us" -v cover="$cover_us" \
    -v cover_ratio="$cover_ratio" -v stations_ratio="$(printf '%s\n' "${stations_ratios[@]}" | median)" \
    -v stations_image_ratio="$(printf '%s\n' "${stations_image_ratios[@]}" | median)" \
    -v cover_rss="$cover_rss_kib" -v cat_ratio="$cat_ratio" 'BEGIN {
  mb = text / 1e6
  printf "image %d bytes, %d dump files, %.1f MB of dump text, %d runs each after a warm-up\n", size, files, mb, runs
  printf "%-26s %9s %10s %9s\n", "wall time, median", "ms", "ms per MB", "ratio"
  printf "%-26s %9.1f %10.2f %9.2f\n", "imgrebuild", tool / 1000, tool / 1000 / mb, tool / cat
  printf "%-26s %9.1f %10.2f %9.2f\n", "cat of the dump files", cat / 1000, cat / 1000 / mb, 1
  printf "%-26s %9.1f %10s %9.2f\n", "imgrebuild, no dump files", empty / 1000, "", empty / cat
  printf "%-26s %9.1f %10.2f %9.2f\n", "imgrebuild minus that", (tool - empty) / 1000, (tool - empty) / 1000 / mb, (tool - empty) / cat
  printf "%-26s %9.1f %10.2f %9.2f\n", "imgcover, map and mapfile", cover / 1000, cover / 1000 / mb, cover / cat
  printf "ratio imgrebuild / cat  %.2f; median of the rounds, paired  %.2f\n", tool / cat, cat_ratio
  printf "imgrebuild peak RSS  %.1f MiB = outsize %.1f MiB + %.1f MiB\n", rss / 1024, (size + 1024) / 1048576, rss / 1024 - (size + 1024) / 1048576
  printf "ratio imgcover / imgrebuild, median of the rounds  %.2f\n", cover_ratio
  printf "ratio imgcover on three stations (--vote --image) / one station, median of the rounds  %.2f\n", stations_ratio
  printf "the same / one station with --image too (the same outputs), median of the rounds  %.2f\n", stations_image_ratio
  printf "imgcover peak RSS  %.1f MiB\n", cover_rss / 1024
}'
if [[ -n $baseline ]]; then
  printf 'ratio imgrebuild / baseline (%s%s), median of %d runs in turn  %.2f\n' "$baseline" \
    "${baseline_env[*]:+ with ${baseline_env[*]}}" "$runs" \
    "$(printf '%s\n' "${pair_ratios[@]}" | median)"
fi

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
