#!/usr/bin/env bash
# imgjob add run 16 times at once, each adding a name of its own, all released together: in each
# of several rounds every name lands in the job file exactly once and numfile counts them all.
#
# usage: concurrent_adds_test.sh IMGJOB
set -euo pipefail

imgjob=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgjob-lock.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "imgjob lock test: $*" >&2; exit 1; }

adds=16 rounds=5
for ((round = 1; round <= rounds; ++round)); do
  job=$scratch/job
  rm -rf "$job" "$scratch/go"
  mkdir "$job"
  printf 'job\nimagesize 262144\nnumfile 0\nSC_S 0\n' >"$job/file_info.txt"
  for ((k = 0; k < adds; ++k)); do : >"$job/d${k}_0_${k}_0_${k}.txt"; done
  mkfifo "$scratch/go"
  pids=()
  for ((k = 0; k < adds; ++k)); do
    # Each waits until the fifo is opened for writing, then all go at once.
    ( read -r _ <"$scratch/go" || true; exec "$imgjob" --dir="$job" add "d${k}_0_${k}_0_${k}.txt" ) \
      2>"$scratch/err$k" &
    pids+=($!)
  done
  sleep 0.2
  exec 3>"$scratch/go"
  exec 3>&-
  for ((k = 0; k < adds; ++k)); do
    wait "${pids[k]}" || fail "round $round: add $k failed: $(<"$scratch/err$k")"
  done
  [[ $(sed -n 3p "$job/file_info.txt") == "numfile $adds" ]] ||
    fail "round $round: $(sed -n 3p "$job/file_info.txt"), not numfile $adds"
  for ((k = 0; k < adds; ++k)); do
    count=$(grep -cx "d${k}_0_${k}_0_${k}.txt" "$job/file_info.txt" || true)
    [[ $count == 1 ]] || fail "round $round: d${k} is listed $count times"
  done
  [[ $(wc -l <"$job/file_info.txt") == $((4 + adds)) ]] || fail "round $round: other lines"
done
echo "imgjob lock test: $rounds rounds of $adds adds at once, no entry lost"
