#!/usr/bin/env bash
# imgcover on many stations' jobs of one image against one station: what a station added costs.
#
#   bench/stations.sh [-b BUILD_DIR] [-v OTHER_BUILD_DIR] [-n ROUNDS] [-k RUNS] [-c CPU]
#                     [-s STATIONS] [IMAGE_SIZE]
#
# dumpgen cuts one random image of IMAGE_SIZE bytes (K or M suffix for 1000 and 1,000,000;
# default 6M, at most 23998976) into STATIONS stations' jobs (default 64), each with its own
# loss of 5 %, second pass and 0.1 % of its copies with a corrupted byte, as bench/run.sh cuts
# its job. The commands timed, in turn, ROUNDS rounds (default 11) after a warm-up, each RUNS
# runs in a row (default 3) timed as a whole (wall and CPU time), the whole script pinned to
# processor CPU (default the last one; -c '' pins nothing): imgcover on the first station's
# job alone and on the first 8 and on all STATIONS, every one with --vote, --image, --png and
# --mapfile (the same outputs). It prints the medians of the rounds' ratios N stations / one
# station (paired: each round runs them all), that ratio less one over N - 1 (what each station
# added costs, against a one-station run), and the peak resident set size (GNU time) at 1, 8 and
# STATIONS stations. With -v, the other build's imgcover on the first 8 and on all STATIONS too,
# in turn with the rest: the paired ratios this build / the other (wall and CPU time). Not a
# pass/fail check.
set -euo pipefail
source "$(dirname "$0")/pairing.sh"

build=build
rounds=11
reps=3
cpu=$(( $(nproc) - 1 ))
stations=64
other=''
while getopts "b:v:n:k:c:s:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    v) other=$OPTARG ;;
    n) rounds=$OPTARG ;;
    k) reps=$OPTARG ;;
    c) cpu=$OPTARG ;;
    s) stations=$OPTARG ;;
    *) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
size_arg=${1:-6M}
case $size_arg in
  *[Mm]) size=$((${size_arg%?} * 1000000)) ;;
  *[Kk]) size=$((${size_arg%?} * 1000)) ;;
  *) size=$size_arg ;;
esac
(( size > 23998976 )) && size=23998976
(( stations >= 9 )) || { echo "STATIONS must be 9 or more" >&2; exit 2; }

imgcover=$(realpath "$build/imgcover")
repeat=$(realpath "$build/bench/imgrebuild_repeat" 2>/dev/null || true)
dumpgen=$(realpath "$build/tools/dumpgen/dumpgen")
[[ -z $other ]] || other=$(realpath "$other/imgcover")
need_tools "$imgcover" "$dumpgen" "${repeat:-$build/bench/imgrebuild_repeat}" ${other:+"$other"}
pin_to "$cpu"
make_scratch imgcover-stations "$size"
dirs=()
for ((s = 1; s <= stations; ++s)); do
  "$dumpgen" --loss 0.05 --passes 2 --pages 1273 --corrupt 0.001 --seed "$s" \
    "$scratch/input.bin" "$scratch/s$s" >/dev/null
  dirs+=("s$s")
done
text_bytes=$(cat "$scratch"/s1/*_*_*_*_*.txt | wc -c)
cd "$scratch"

outputs=(--vote --image=image.bin --png=map.png --mapfile=map.txt)
# Status 1 (packets lacked) is what the jobs hold; anything else is a fault.
cmd_one=(-s 1 "$imgcover" "${outputs[@]}" s1)
cmd_eight=(-s 1 "$imgcover" "${outputs[@]}" "${dirs[@]:0:8}")
cmd_all=(-s 1 "$imgcover" "${outputs[@]}" "${dirs[@]}")
cmd_other_eight=(-s 1 "$other" "${outputs[@]}" "${dirs[@]:0:8}")
cmd_other_all=(-s 1 "$other" "${outputs[@]}" "${dirs[@]}")
commands=(one eight all)
[[ -z $other ]] || commands+=(other_eight other_all)
run_rounds "${commands[@]}"
med_ms() { printf '%s\n' ${wall[$1]} | median | awk -v k="$reps" '{ printf "%.1f", $1 / k / 1000 }'; }
rss_mib() {
  local -n cmd="cmd_$1"
  ( /usr/bin/time -f %M "${cmd[@]:2}" >/dev/null 2>"$scratch/rss.txt" || true )
  tail -n 1 "$scratch/rss.txt" | awk '{ printf "%.1f", $1 / 1024 }'
}

printf 'image %d bytes, %d stations, %.1f MB of dump text a station\n' "$size" "$stations" \
  "$(awk -v t="$text_bytes" 'BEGIN { print t / 1e6 }')"
printf '%d rounds of %d runs each in a row after a warm-up, pinned to processor %s\n' \
  "$rounds" "$reps" "${cpu:-none}"
printf 'one run, median of rounds: 1 station %s ms, 8 stations %s ms, %d stations %s ms (wall)\n' \
  "$(med_ms one)" "$(med_ms eight)" "$stations" "$(med_ms all)"
for pair in "eight 8" "all $stations"; do
  read -r c n <<<"$pair"
  w=$(paired "$c" one)
  u=$(paired "$c" one -c)
  printf 'paired, median of the rounds: %d stations / one  %.3f wall, %.3f CPU; each station added %.3f wall, %.3f CPU of a one-station run\n' \
    "$n" "$w" "$u" "$(awk -v r="$w" -v n="$n" 'BEGIN { print (r - 1) / (n - 1) }')" \
    "$(awk -v r="$u" -v n="$n" 'BEGIN { print (r - 1) / (n - 1) }')"
done
printf 'peak RSS  1 station %s MiB, 8 stations %s MiB, %d stations %s MiB\n' \
  "$(rss_mib one)" "$(rss_mib eight)" "$stations" "$(rss_mib all)"
if [[ -n $other ]]; then
  for pair in "eight 8" "all $stations"; do
    read -r c n <<<"$pair"
    printf 'paired, median of the rounds: this build / the other, %d stations  %.3f wall, %.3f CPU\n' \
      "$n" "$(paired "$c" "other_$c")" "$(paired "$c" "other_$c" -c)"
  done
fi
