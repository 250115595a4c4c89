#!/usr/bin/env bash
# imgcover --metrics on the sample (unfinished), on the sample with a conflict and a problem, on a
# job dumpgen cut without loss (finished), and on three stations with --vote and --expect:
# promtool accepts each file without a word; the figures are the survey's, the stations' one
# series each; the label holds an awkward job directory name escaped; the version is the
# program's; the file is replaced by rename (no temporary file is left) and a file
# that cannot be written is said so, with status 2. Without promtool (Debian package prometheus)
# the test is skipped, except in CI (CI=true), where it fails.
#
# usage: metrics_test.sh IMGCOVER DUMPGEN SOURCE_DIR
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
# promtool says nothing of metrics it takes as they are: a word is a lint finding.
lint() {  # FILE
  local said
  said=$(promtool check metrics <"$1" 2>&1) || fail "$1: promtool rejects the metrics: $said"
  [[ -z $said ]] || fail "$1: promtool: $said"
}
lint sample.prom
for name in image_bytes received_bytes lacked_bytes not_covered_bytes conflict_bytes stretches \
  lacked_packets problems finished last_survey_timestamp_seconds survey_duration_seconds \
  survey_failed build_info; do
  grep -qx "# HELP imgcover_$name .*" sample.prom || fail "sample: no HELP line for $name"
  grep -qx "# TYPE imgcover_$name gauge" sample.prom || fail "sample: no TYPE line for $name"
done
for name in surveys_total failed_surveys_total; do
  grep -qx "# TYPE imgcover_$name counter" sample.prom || fail "sample: no counter $name"
done
version=$("$imgcover" --version | head -n 1 | awk '{ print $NF }')
grep -qx "imgcover_build_info{version=\"$version\"} 1" sample.prom ||
  fail "sample: build_info is not of version $version: $(grep build_info sample.prom)"
check sample.prom imgcover_surveys_total 1
check sample.prom imgcover_failed_surveys_total 0
grep -qF 'imgcover_finished{job_dir="the \"sample\" \\ job"} 0' sample.prom ||
  fail "sample: the label is not the escaped job directory: $(grep finished sample.prom)"
check sample.prom imgcover_image_bytes 57654
check sample.prom imgcover_stretches 4
check sample.prom imgcover_lacked_packets 12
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
lint troubled.prom
check troubled.prom imgcover_conflict_bytes 1
check troubled.prom imgcover_problems 1
check troubled.prom imgcover_finished 0

head -c 100000 /dev/urandom >image.bin
"$dumpgen" --pages 100 image.bin finished >/dev/null
ln -s /nonexistent/target finished.prom  # replaced by the rename, never written through
"$imgcover" --metrics=finished.prom finished >/dev/null || fail "finished job: status $?"
[[ -f finished.prom && ! -L finished.prom ]] || fail "finished job: the file was not replaced"
lint finished.prom
check finished.prom imgcover_finished 1
check finished.prom imgcover_received_bytes 100000
check finished.prom imgcover_lacked_bytes 0
check finished.prom imgcover_lacked_packets 0
[[ -z $(find . -name '.imgcover-*.tmp') ]] || fail "a temporary file is left"

# Three stations: the merged totals once, each station's figures once per station, in its name.
for station in north south east; do cp -r "$source/examples/job" "$station"; done
rm east/dump2_0_64_0_127.txt
"$imgcover" --vote --expect=crc32:00000000 --metrics=stations.prom north south east >/dev/null \
  2>&1 || true
lint stations.prom
for name in dump_files copies received_packets only_packets disagreeing_copies; do
  for station in north south east; do
    grep -q "^imgcover_station_$name{job_dir=\"north\",station=\"$station\"} [0-9]" stations.prom ||
      fail "stations: no $name of $station"
  done
done
[[ $(grep -c '^imgcover_received_bytes{' stations.prom) == 1 ]] || fail "stations: not one total"
# east lacks the 12 copies of the second pass's dump that the others have.
[[ $(grep '^imgcover_station_copies{.*"east"}' stations.prom) == *"} 333" &&
   $(grep '^imgcover_station_copies{.*"south"}' stations.prom) == *"} 345" ]] ||
  fail "stations: the copies: $(grep station_copies stations.prom)"
check stations.prom imgcover_checksum_passed 0

status=0
"$imgcover" --metrics=no/such/dir/m.prom finished >/dev/null 2>err.txt || status=$?
[[ $status == 2 ]] || fail "unwritable: status $status, not 2"
grep -q '^imgcover: no/such/dir/m.prom: cannot be written: ' err.txt ||
  fail "unwritable: message: $(<err.txt)"
echo "imgcover metrics test: promtool takes the sample's, a finished job's and three stations'" \
  "metrics as they are"
