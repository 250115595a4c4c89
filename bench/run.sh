#!/usr/bin/env bash
# End-to-end benchmark: imgrebuild on a job made by dumpgen against `cat` of the same dump files.
#
#   bench/run.sh [-b BUILD_DIR] [-n RUNS] [IMAGE_SIZE]
#
# IMAGE_SIZE is in bytes, or with a K or M suffix (1000 and 1,000,000 bytes); the default and
# the largest is 23998976, the full-size job. The job is cut as an operator's would be: stretches
# of 1273 pages, 5 % of the packets lost in the first pass, a second pass for what was lost.
# The two commands run in turn, RUNS times each (default 11) after one warm-up run of each; the
# script prints both medians of wall time, their ratio, the time per MB of dump text and
# imgrebuild's peak resident set size (GNU time). Not a pass/fail check.
set -euo pipefail

build=build
runs=11
while getopts "b:n:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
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
dumpgen=$(realpath "$build/tools/dumpgen/dumpgen")
for tool in "$imgrebuild" "$dumpgen"; do
  [[ -x $tool ]] || { echo "not built: $tool (build first, or give -b BUILD_DIR)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
head -c "$size" /dev/urandom >"$scratch/input.bin"
"$dumpgen" --loss 0.05 --passes 2 --seed 1 "$scratch/input.bin" "$scratch/job" >/dev/null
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
run_cat() { cat "${dumps[@]}" >/dev/null; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_imgrebuild
run_cat
tool_times=() cat_times=()
for ((r = 0; r < runs; ++r)); do
  tool_times+=("$(wall_us run_imgrebuild)")
  cat_times+=("$(wall_us run_cat)")
done
tool_us=$(printf '%s\n' "${tool_times[@]}" | median)
cat_us=$(printf '%s\n' "${cat_times[@]}" | median)
rss_kib=$(/usr/bin/time -f %M "$imgrebuild" </dev/null 2>&1 >/dev/null | tail -n 1)

awk -v size="$size" -v files="${#dumps[@]}" -v text="$dump_bytes" -v runs="$runs" \
    -v tool="$tool_us" -v cat="$cat_us" -v rss="$rss_kib" 'BEGIN {
  mb = text / 1e6
  printf "image %d bytes, %d dump files, %.1f MB of dump text, %d runs each after a warm-up\n", size, files, mb, runs
  printf "imgrebuild  median %8.1f ms  %6.2f ms per MB of dump text\n", tool / 1000, tool / 1000 / mb
  printf "cat         median %8.1f ms  %6.2f ms per MB of dump text\n", cat / 1000, cat / 1000 / mb
  printf "ratio imgrebuild / cat  %.2f\n", tool / cat
  printf "imgrebuild peak RSS  %.1f MiB (outsize %.1f MiB)\n", rss / 1024, (size + 1024) / 1048576
}'
