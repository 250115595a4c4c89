#!/usr/bin/env bash
# imgcover --metrics on the sample (unfinished), on the sample with a conflict and a problem, and
# on a job dumpgen cut without loss (finished):
# promtool accepts each file; the figures are the survey's; the label holds an awkward job
# directory name escaped; the file is replaced by rename (no temporary file is left) and a file
# that cannot be written is said so, with status 2. Without promtool (Debian package prometheus)
# the test is skipped, except in CI (CI=true), where it fails.
#
# usage: cover_metrics_test.sh IMGCOVER DUMPGEN SOURCE_DIR
set -euo pipefail

imgcover=$1 dumpgen=$2 source=$3
fail() { echo "imgcover metrics test: $*" >&2; exit 1; }
if ! command -v promtool >/dev/null; then
  [[ ${CI-} == true ]] && fail "promtool is needed in CI: tools/install-deps.sh --ci installs it"
  echo "imgcover metrics test: skipped: promtool not found (Debian package prometheus)"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-metrics.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

value() { awk -v m="$1" 'index($0, m "{") == 1 { print $NF }' "$2"; }
check() {  # FILE NAME VALUE
  [[ $(value "$2" "$1") == "$3" ]] || fail "$1: $2 is '$(value "$2" "$1")', not $3"
}

cp -r "$source/examples/job" 'the "sample" \ job'
status=0
"$imgcover" --metrics=sample.prom 'the "sample" \ job' >/dev/null || status=$?
[[ $status == 1 ]] || fail "sample: status $status, not 1"
promtool check metrics <sample.prom || fail "sample: promtool rejects the metrics"
for name in image_bytes received_bytes lacked_bytes not_covered_bytes conflict_bytes stretches \
  packets_lacked problems finished last_survey_timestamp_seconds; do
  grep -qx "# HELP imgcover_$name .*" sample.prom || fail "sample: no HELP line for $name"
  grep -qx "# TYPE imgcover_$name gauge" sample.prom || fail "sample: no TYPE line for $name"
done
grep -qF 'imgcover_finished{job_dir="the \"sample\" \\ job"} 0' sample.prom ||
  fail "sample: the label is not the escaped job directory: $(grep finished sample.prom)"
check sample.prom imgcover_image_bytes 57654
check sample.prom imgcover_stretches 4
check sample.prom imgcover_packets_lacked 12
check sample.prom imgcover_not_covered_bytes 0
received=$(value imgcover_received_bytes sample.prom) lacked=$(value imgcover_lacked_bytes sample.prom)
(( received + lacked == 57654 && lacked > 0 )) ||
  fail "sample: received $received and lacked $lacked do not make up the image"
now=$(date +%s) stamp=$(value imgcover_last_survey_timestamp_seconds sample.prom)
(( ${stamp%.*} <= now && ${stamp%.*} + 60 > now )) || fail "sample: timestamp $stamp, now $now"

# The sample with one byte in conflict (a packet of entry 1 once more in entry 2's dump, its last
# payload byte changed) and one problem (entry 4's dump missing): both gauges count them.
cp -r "$source/examples/job" troubled
head -n 1 troubled/dump_0_64_0_127.txt | sed -E 's/[0-9A-F]{2}(\r?)$/5A\1/' >>troubled/dump2_0_64_0_127.txt
cmp -s <(head -n 1 troubled/dump_0_64_0_127.txt) <(tail -n 1 troubled/dump2_0_64_0_127.txt) &&
  fail "troubled: the packet line copied is unchanged"
rm troubled/dump_0_192_0_225.txt
status=0
"$imgcover" --metrics=troubled.prom troubled >/dev/null 2>&1 || status=$?
[[ $status == 2 ]] || fail "troubled: status $status, not 2"
promtool check metrics <troubled.prom || fail "troubled: promtool rejects the metrics"
check troubled.prom imgcover_conflict_bytes 1
check troubled.prom imgcover_problems 1
check troubled.prom imgcover_finished 0

head -c 100000 /dev/urandom >image.bin
"$dumpgen" --pages 100 image.bin finished >/dev/null
ln -s /nonexistent/target finished.prom  # replaced by the rename, never written through
"$imgcover" --metrics=finished.prom finished >/dev/null || fail "finished job: status $?"
[[ -f finished.prom && ! -L finished.prom ]] || fail "finished job: the file was not replaced"
promtool check metrics <finished.prom || fail "finished job: promtool rejects the metrics"
check finished.prom imgcover_finished 1
check finished.prom imgcover_received_bytes 100000
check finished.prom imgcover_lacked_bytes 0
check finished.prom imgcover_packets_lacked 0
[[ -z $(find . -name '.imgcover-*.tmp') ]] || fail "a temporary file is left"

status=0
"$imgcover" --metrics=no/such/dir/m.prom finished >/dev/null 2>err.txt || status=$?
[[ $status == 2 ]] || fail "unwritable: status $status, not 2"
grep -q '^imgcover: no/such/dir/m.prom: cannot be written: ' err.txt ||
  fail "unwritable: message: $(<err.txt)"
echo "imgcover metrics test: promtool accepts the sample's and a finished job's metrics"
