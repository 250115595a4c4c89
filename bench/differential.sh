#!/usr/bin/env bash
# Differential runs: two builds of imgrebuild on the same jobs must behave byte for byte alike.
#
#   bench/differential.sh [-n JOBS] [-s SEED] [-g DUMPGEN] OLD_IMGREBUILD NEW_IMGREBUILD
#
# Job 0 is the full-size job of bench/run.sh; jobs 1 to JOBS (default 40) are made by dumpgen
# with random sizes, stretch lengths, start sectors, losses, passes and line ends, and in every
# second one up to 400 characters of its dump files are replaced: by line feeds, carriage
# returns, NULs, blanks, tabs, digits and letters that are no digits; or, in every fourth, only
# by characters that start no new line and are no digits, so that the run mostly goes on; every
# eighth has stretches of 1 to 4 pages, so many small entries. Both tools run in copies of each
# job, twice: the second run over the output.bin that the first left, as an operator's next run
# finds it; their exit status, transcript (diff) and output.bin (cmp) must agree each time.
# DUMPGEN defaults to the one beside NEW_IMGREBUILD in its build tree. Ends with status 1 when
# any job differs.
set -euo pipefail

jobs=40 seed=1 dumpgen=
while getopts "n:s:g:h" opt; do
  case $opt in
    n) jobs=$OPTARG ;;
    s) seed=$OPTARG ;;
    g) dumpgen=$OPTARG ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(( $# == 2 )) || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
[[ -n $dumpgen ]] || dumpgen=$(dirname "$new")/tools/dumpgen/dumpgen
dumpgen=$(realpath "$dumpgen")
for tool in "$old" "$new" "$dumpgen"; do
  [[ -x $tool ]] || { echo "not found: $tool" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-differential.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
RANDOM=$seed

# Overwrites `count` random characters of the dump files of `job` with characters that break
# the sender's shape: any of them, or with `gentle` none that makes a new line or a digit.
mutate() {
  local job=$1 count=$2 gentle=$3
  local dumps=("$job"/*_*.txt)
  local chars=('\r' '\0' ' ' '\t' 'g' 'Z' ':' '@')
  (( gentle )) || chars+=('\n' 'a' 'f' '0')
  for ((m = 0; m < count; ++m)); do
    local file=${dumps[RANDOM % ${#dumps[@]}]} size
    size=$(stat -c %s "$file")
    (( size > 0 )) || continue
    local at=$(( (RANDOM * 32768 + RANDOM) % size ))
    printf "${chars[RANDOM % ${#chars[@]}]}" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
  done
}

# Runs both tools in copies of `job` and compares what they leave.
compare() {
  local name=$1 job=$2 status_old=0 status_new=0
  rm -rf "$scratch/old" "$scratch/new"
  cp -r "$job" "$scratch/old"
  cp -r "$job" "$scratch/new"
  local verdict=same run
  for run in first second; do
    status_old=0 status_new=0
    (cd "$scratch/old" && "$old" </dev/null >transcript.txt) || status_old=$?
    (cd "$scratch/new" && "$new" </dev/null >transcript.txt) || status_new=$?
    if (( status_old != status_new )); then
      verdict="$run run: exit status $status_old and $status_new"
    elif ! diff -q "$scratch/old/transcript.txt" "$scratch/new/transcript.txt" >/dev/null; then
      verdict="$run run: transcripts differ"
    elif [[ -e $scratch/old/output.bin || -e $scratch/new/output.bin ]] &&
         ! cmp -s "$scratch/old/output.bin" "$scratch/new/output.bin"; then
      verdict="$run run: output.bin differs"
    fi
    [[ $verdict == same ]] || break
  done
  printf '%-8s %-60s exit %3d, %6d transcript lines: %s\n' "$name" "$3" "$status_new" \
    "$(wc -l <"$scratch/new/transcript.txt")" "$verdict"
  [[ $verdict == same ]]
}

failed=0
head -c 23998976 /dev/urandom >"$scratch/input.bin"
"$dumpgen" --loss 0.05 --passes 2 --seed 1 "$scratch/input.bin" "$scratch/job" >/dev/null
compare "job 0" "$scratch/job" "the bench job: 23998976 bytes, --loss 0.05 --passes 2" || failed=1

for ((j = 1; j <= jobs; ++j)); do
  rm -rf "$scratch/job"
  size=$(( (RANDOM * 32768 + RANDOM) % (j % 4 == 0 ? 23998977 : 3000000) ))
  head -c "$size" /dev/urandom >"$scratch/input.bin"
  pages=$(( j % 8 == 0 ? RANDOM % 4 + 1 : RANDOM % 1273 + 1 ))
  # Many small entries take long: their images are kept small.
  (( j % 8 == 0 )) && size=$(( size % 1000000 ))
  options=(--pages "$pages" --sc-s $((RANDOM % 3)) --loss "0.$((RANDOM % 30))"
           --passes $((RANDOM % 3 + 1)) --seed "$RANDOM")
  (( RANDOM % 2 )) && options+=(--crlf)
  "$dumpgen" "${options[@]}" "$scratch/input.bin" "$scratch/job" >/dev/null
  what="$size bytes, ${options[*]}"
  if (( j % 2 == 0 )); then
    mutate "$scratch/job" $((RANDOM % 400 + 1)) $((j % 4 == 0))
    what+=", mutated"
    (( j % 4 == 0 )) && what+=" gently"
  fi
  compare "job $j" "$scratch/job" "$what" || failed=1
done
exit $failed
