#!/usr/bin/env bash
# Runs the fuzz harnesses, each for a while, starting from the seeds in fuzz/corpus/<harness>.
#
#   fuzz/run.sh [-b BUILD_DIR] [-t SECONDS] [-j PARALLEL] [-w WORKERS] [-c COVER_WORKERS]
#               [-m RUNS] [-d WORK_DIR] [HARNESS...]
#
# BUILD_DIR holds the harnesses (default build-fuzz, configured with -DCMAKE_CXX_COMPILER=clang++
# -DIMGREBUILD_FUZZ=ON); SECONDS per harness (default 300, and 30 in CI, CI=true); PARALLEL
# harnesses at a time (default 2); WORKERS libFuzzer processes per harness (default 1), and
# COVER_WORKERS for the cover harness, the slowest (default WORKERS); a harness that made fewer
# than RUNS runs in its time fails (default 0: none). HARNESS is line_reader, fields,
# packet_line, run, run_stale (the run with an output.bin of the right size left by an earlier
# run; seeds of run) or cover (default: all six). Each harness works in WORK_DIR/<harness>/ (default
# fuzz/work): the corpus it grows, its log and any crashing input (crash-*, leak-*, timeout-*).
# All harnesses take the tokens of fuzz/dump.dict. The script ends with status 1 when any
# harness found something.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz seconds=300 parallel=2 workers=1 cover_workers= min_runs=0 work_root=fuzz/work
[[ ${CI-} == true ]] && seconds=30
while getopts "b:t:j:w:c:m:d:h" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    w) workers=$OPTARG ;;
    c) cover_workers=$OPTARG ;;
    m) min_runs=$OPTARG ;;
    d) work_root=$OPTARG ;;
    *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
cover_workers=${cover_workers:-$workers}
shift $((OPTIND - 1))
harnesses=("$@")
(( ${#harnesses[@]} )) || harnesses=(line_reader fields packet_line run run_stale cover)

# Longest input per harness: room for lines past the 1999-character cut, and for whole jobs.
max_len() {
  case $1 in
    line_reader) echo 12000 ;;
    run | run_stale | cover) echo 16000 ;;
    *) echo 4096 ;;
  esac
}

fuzz_one() {
  local harness=$1 binary=$build/fuzz/fuzz_$1 work=$work_root/$1 processes=$workers
  [[ $harness == cover ]] && processes=$cover_workers
  [[ -x $binary ]] || { echo "$harness: not built: $binary"; return 1; }
  mkdir -p "$work/corpus"
  local args=(-max_total_time="$seconds" -max_len="$(max_len "$harness")" -dict=fuzz/dump.dict -timeout=20
              -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/")
  if (( processes > 1 )); then
    args+=(-fork="$processes" -ignore_crashes=0)
  fi
  local status=0
  local seeds=fuzz/corpus/$harness
  [[ $harness == run_stale ]] && seeds=fuzz/corpus/run
  "$binary" "${args[@]}" "$work/corpus" "$seeds" >"$work/log" 2>&1 || status=$?
  local stats
  stats=$(grep -E '^#[0-9]+.*(cov|DONE)' "$work/log" | tail -n 1 || true)
  echo "$harness: ${seconds}s x $processes, exit $status, $stats"
  if (( status != 0 )); then
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$work/log" | head -n 8 | sed "s/^/$harness: /"
    return 1
  fi
  # The runs made: the count that starts the last line of libFuzzer's progress ("#1234 ...").
  local runs=${stats%%[!#0-9]*}
  runs=${runs#\#}
  if (( ${runs:-0} < min_runs )); then
    echo "$harness: ${runs:-no} runs in ${seconds}s, fewer than $min_runs"
    return 1
  fi
}

failed=0
pids=()
for harness in "${harnesses[@]}"; do
  fuzz_one "$harness" &
  pids+=($!)
  if (( ${#pids[@]} >= parallel )); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
