#!/usr/bin/env bash
# imgcover ended by SIGINT, SIGTERM and SIGHUP at points of its run chosen from a seed, one-shot
# and under --watch, with --png, --mapfile, --image and --metrics over old files of those names:
# - one-shot, the signal raised by the hook (call_fault_hook.cpp) just before a call of its own
#   (an open, a read, a write, a close, a rename, a sync, an allocation): the run ends by that
#   signal;
# - under --watch, the same, and the signal sent from outside at a random moment while the job's
#   files keep changing: the watch ends with its last survey's status (or, before the watch has
#   begun, by the signal), and never hangs;
# and after every run no new file (.imgcover-PID-N.tmp) is left, each output holds its old bytes
# or all the new ones, and no file of the job has changed. Then the new files that runs killed
# outright leave, removed by the next run when their process is gone; and a write past the file
# size limit (ulimit -f): said, status 2, nothing left.
#
# usage: signals_test.sh HOOKED_IMGCOVER IMGCOVER SOURCE_DIR
# IMGCOVER_SIGNAL_SEED and IMGCOVER_SIGNAL_RUNS (default 27 and 48) choose the points and
# their number: raise the runs for a longer campaign.
set -euo pipefail

hooked=$1 built=$2 source=$3
seed=${IMGCOVER_SIGNAL_SEED:-27} wanted=${IMGCOVER_SIGNAL_RUNS:-48}
RANDOM=$seed
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-signal.XXXXXX")
watcher=""
trap '[[ -n $watcher ]] && kill -KILL "$watcher" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "imgcover signal test (seed $seed): $*" >&2; exit 1; }

cd "$scratch"
cp -r "$source/examples/job" pristine
rm -f pristine/output.bin
outputs=(map.png map.txt image.bin cover.prom)
args=(--png=out/map.png --mapfile=out/map.txt --image=out/image.bin --metrics=out/cover.prom job)
signals=(INT TERM HUP)
declare -A number=([INT]=2 [TERM]=15 [HUP]=1)
never="open 999999999 SIGINT"  # a fault that is never made: the calls are only counted

mkdir old
for f in "${outputs[@]}"; do printf 'old %s\n' "$f" >"old/$f"; done
# A fresh job and old outputs for every run, and no line of an earlier watch: a watch started in
# the background empties watch.out only once it runs, and a line there from before would let a
# signal be sent before the new watch has begun.
fresh() {
  rm -rf job out watch.out
  cp -r pristine job
  cp -r old out
}
# The metrics but the series that tell the run: when and how long it surveyed, and how often.
metrics_body() {
  grep -vE '^imgcover_(last_survey_timestamp|last_good_survey_timestamp|survey_duration|newest_dump_timestamp|station_last_delivery_timestamp)_seconds\{|^imgcover_(failed_)?surveys_total\{' "$1"
}
# Checks the files after a run whose outputs, when written, are those in directory $2.
check_files() {
  local what=$1 ref=$2 f left
  left=$(find job out -name '.imgcover-*')
  [[ -z $left ]] || fail "$what: left $left"
  for f in map.png map.txt image.bin; do
    cmp -s "out/$f" "old/$f" || cmp -s "out/$f" "$ref/$f" ||
      fail "$what: $f is neither its old bytes nor the new ones"
  done
  if ! cmp -s out/cover.prom old/cover.prom; then
    metrics_body out/cover.prom | cmp -s - <(metrics_body "$ref/cover.prom") &&
      grep -q '^imgcover_last_survey_timestamp_seconds{job_dir="job"} ' out/cover.prom ||
      fail "$what: cover.prom is neither its old bytes nor the new ones"
  fi
  diff -r job pristine >&2 || fail "$what: a file of the job changed"
}
# The calls of each kind in the counts file, as "kind=N" words.
calls_of() { tr ' ' '\n' <"$1" | grep -v '=0$'; }
# Waits until file $1 has a line, or $2 tenths of a second.
wait_for_line() {
  for ((t = 0; t < $2; ++t)); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  return 1
}
# Waits for the watch to end by itself, up to 10 s; then its status is in $status.
wait_watch() {
  local t
  for ((t = 0; t < 500; ++t)); do
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.02
  done
  kill -0 "$watcher" 2>/dev/null && fail "$1: the watch did not end"
  status=0
  wait "$watcher" || status=$?
  watcher=""
}

# What a run makes without a signal, and the calls it makes.
fresh
status=0
IMGREBUILD_FAULT=$never IMGREBUILD_FAULT_COUNTS=$scratch/counts "$hooked" "${args[@]}" >ref.out \
  2>ref.err || status=$?
[[ $status == 1 ]] || fail "status $status without a signal: $(<ref.err)"
mv out ref
mapfile -t calls < <(calls_of counts)
[[ ${#calls[@]} -ge 6 ]] || fail "too few kinds of calls counted: $(<counts)"

# One-shot: the signal just before a call chosen at random.
runs=0
declare -A tally
for ((r = 0; r < wanted; ++r)); do
  call=${calls[RANDOM % ${#calls[@]}]}
  kind=${call%=*} n=$((1 + RANDOM % ${call#*=})) sig=${signals[RANDOM % 3]}
  what="one-shot, SIG$sig before $kind call $n"
  fresh
  status=0
  # In a shell of its own, which names the signal on err rather than on the test's output.
  (IMGREBUILD_FAULT="$kind $n SIG$sig" "$hooked" "${args[@]}" >/dev/null; exit $?) 2>err ||
    status=$?
  [[ $status == $((128 + number[$sig])) ]] || fail "$what: status $status: $(<err)"
  check_files "$what" ref
  runs=$((runs + 1)) tally["one-shot $status"]=$((${tally["one-shot $status"]:-0} + 1))
done

# The watch, counted: the calls of its start and first survey.
watch_args=(--watch --interval=0.05 "${args[@]}")
fresh
IMGREBUILD_FAULT=$never IMGREBUILD_FAULT_COUNTS=$scratch/counts "$hooked" "${watch_args[@]}" \
  >watch.out 2>/dev/null &
watcher=$!
wait_for_line watch.out 100 || fail "the watch shows no survey"
kill -TERM "$watcher"
wait_watch "the counted watch"
[[ $status == 1 ]] || fail "a watch ended by SIGTERM: status $status, not its survey's"
[[ -z $(find job out -name '.imgcover-*') ]] || fail "the counted watch left a new file"
mv out watch-ref  # what a watch writes: its command line in the mapfile's heading
mapfile -t calls < <(calls_of counts)

# The watch, the signal just before a call of its start or first survey: it ends by itself.
for ((r = 0; r < wanted / 2; ++r)); do
  call=${calls[RANDOM % ${#calls[@]}]}
  kind=${call%=*} n=$((1 + RANDOM % ${call#*=})) sig=${signals[RANDOM % 3]}
  what="watch, SIG$sig before $kind call $n"
  fresh
  IMGREBUILD_FAULT="$kind $n SIG$sig" "$hooked" "${watch_args[@]}" >watch.out 2>err &
  watcher=$!
  wait_watch "$what"
  [[ $status == 1 || $status == $((128 + number[$sig])) ]] || fail "$what: status $status: $(<err)"
  check_files "$what" watch-ref
  runs=$((runs + 1)) tally["watch $status"]=$((${tally["watch $status"]:-0} + 1))
done

# The watch, the signal from outside at a random moment after its first survey while a dump file
# keeps changing (each change another survey, each rewriting every output): it ends with the
# status of its last survey.
for ((r = 0; r < wanted / 4; ++r)); do
  sig=${signals[RANDOM % 3]} delay=$((RANDOM % 400))
  what="watch, SIG$sig after $delay ms"
  fresh
  IMGREBUILD_FAULT=$never "$hooked" "${watch_args[@]}" >watch.out 2>err &
  watcher=$!
  wait_for_line watch.out 100 || fail "$what: the watch shows no survey"
  for ((t = 0; t < delay; t += 20)); do
    touch job/dump_0_0_0_63.txt
    sleep 0.02
  done
  kill -s "$sig" "$watcher"
  wait_watch "$what"
  [[ $status == 1 ]] || fail "$what: status $status: $(<err)"
  check_files "$what" watch-ref
  runs=$((runs + 1)) tally["watch $status"]=$((${tally["watch $status"]:-0} + 1))
done

# A run killed outright (SIGKILL) leaves its new file: the next run removes it, and with it every
# other new file beside an output whose process is gone, but no other file: not that of a process
# still running, nor a link, nor a file of another name, nor a file of the job.
fresh
status=0
(IMGREBUILD_FAULT="rename 1 SIGKILL" "$hooked" "${args[@]}" >/dev/null; exit $?) 2>err || status=$?
[[ $status == 137 ]] || fail "killed outright: status $status: $(<err)"
killed=$(find out -name '.imgcover-*')
[[ $killed == out/.imgcover-*-0.tmp ]] || fail "a run killed outright left '$killed'"
gone=$(sh -c 'echo $$')  # a process that has ended
printf 'gone\n' >"out/.imgcover-$gone-3.tmp"
printf 'running\n' >"out/.imgcover-$$-0.tmp"
ln -s ../job/dump_0_64_0_127.txt "out/.imgcover-$gone-4.tmp"
printf 'linked\n' >out/linked
ln out/linked "out/.imgcover-$gone-5.tmp"
printf 'other\n' >"out/.imgcover-$gone-6.tmpx"
printf 'other\n' >out/.imgcover-x-0.tmp
# A dump file of the job, renamed as if it were a new file: the job names it through a link.
mv job/dump_0_0_0_63.txt "out/.imgcover-$gone-7.tmp"
ln -s "../out/.imgcover-$gone-7.tmp" job/dump_0_0_0_63.txt
kept=$(cd out && ls -A | grep -v -x -e "${killed#out/}" -e ".imgcover-$gone-3.tmp" | sort)
status=0
IMGREBUILD_FAULT=$never "$hooked" "${args[@]}" >out.txt 2>err || status=$?
[[ $status == 1 ]] || fail "after a run killed outright: status $status: $(<err)"
cmp -s out.txt ref.out || fail "after a run killed outright: another report"
left=$(cd out && ls -A | sort)
[[ $left == "$kept" ]] || fail "the new files of runs gone: left $left, not $kept"
for f in map.png map.txt image.bin; do
  cmp -s "out/$f" "ref/$f" || fail "after a run killed outright: $f not written"
done
# Nor while a job file is not read whole: a line it holds may name any file.
fresh
printf 'gone\n' >"out/.imgcover-$gone-3.tmp"
sed -i 's/^numfile 5$/numfile 9/' job/file_info.txt
status=0
IMGREBUILD_FAULT=$never "$hooked" "${args[@]}" >/dev/null 2>err || status=$?
[[ $status == 2 && -e out/.imgcover-$gone-3.tmp ]] ||
  fail "a job not read whole: status $status, new file of a run gone $(ls out)"

# A write past the file size limit: the output is not written, said with the reason.
fresh
status=0
(ulimit -f 8 && exec "$built" --image=out/image.bin job) >/dev/null 2>err || status=$?
[[ $status == 2 ]] || fail "past the file size limit: status $status"
grep -Fxq "imgcover: out/image.bin: cannot be written: File too large" err ||
  fail "past the file size limit: $(<err)"
check_files "past the file size limit" ref

summary=""
for key in $(printf '%s\n' "${!tally[@]}" | tr ' ' ':' | sort); do
  summary+=" ${key/:/ status }: ${tally[${key/:/ }]};"
done
echo "imgcover signal test (seed $seed): $runs runs, no new file left, no output torn;$summary"
