#!/usr/bin/env bash
# The manual pages and the README against the code. Checks that:
# - both manual pages format without a single groff warning;
# - every message the tool prints (each format string passed to say() under src/) stands in
#   imgrebuild.1 and in the README;
# - every option that `dumpgen --help` lists stands in dumpgen.1;
# - the pages' title lines name the version that the tools print (`dumpgen --version`);
# - the README's first text block is the sample's transcript, examples/expected-transcript.txt;
# - for imgcover: every option that `imgcover --help` lists stands in imgcover.1, every text of
#   its messages (the string literals of src/cover/problem.cpp and run.cpp, cut at their
#   conversions) in imgcover.1 and the README, and the README shows imgcover's summary and
#   request lines of the sample exactly as imgcover prints them;
# - for imgjob: every option that `imgjob --help` lists and every text of its messages (the
#   string literals of src/jobfile/, but its usage text, cut at their conversions) stand in
#   imgjob.1;
# - the README lists the packages that tools/install-deps.sh installs.
# Ends with status 77 (skipped) when groff is not installed.
#
# usage: docs_test.sh SOURCE_DIR DUMPGEN IMGCOVER IMGJOB
set -euo pipefail

source=$1 dumpgen=$2 imgcover=$3 imgjob=$4
command -v groff >/dev/null || { echo "docs test: groff is not installed"; exit 77; }
failed=0
fail() { echo "docs test: $*" >&2; failed=1; }

for page in "$source"/docs/imgrebuild.1 "$source"/docs/dumpgen.1 "$source"/docs/imgcover.1 \
    "$source"/docs/imgjob.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff fails on $page"
  [[ -z $warnings ]] || fail "groff warns on $page: $warnings"
done

# A page as plain text on lines wide enough that no message is broken, blanks squeezed.
render() { groff -man -Tascii -P-cbou -rLL=250n "$1" 2>/dev/null | tr -s ' '; }
man_text=$(render "$source/docs/imgrebuild.1")
readme=$(tr -s ' ' <"$source/README.md")
# A text that came out empty or short would make every check against it pass or fail for nothing.
at_least() {  # at_least LINES WHAT TEXT
  local n
  n=$(grep -c . <<<"$3" || true)
  (( n >= $1 )) || fail "$2 has $n lines, fewer than $1"
}
at_least 100 "imgrebuild.1 as text" "$man_text"
at_least 100 "README.md" "$readme"

# Every format string given to imgrebuild's say(), cut into its lines.
mapfile -t messages < <(grep -rhoE --exclude-dir=cover 'say\("([^"\\]|\\.)*"' "$source/src" |
  sed -E 's/^say\("//; s/"$//; s/\\r\\n/\n/g' | grep -v '^$' | sort -u)
(( ${#messages[@]} >= 10 )) || fail "found only ${#messages[@]} messages under src/"
for message in "${messages[@]}"; do
  literal=$(sed -E 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$message")
  # A conversion stands as %d, %s or %x in the README and as a placeholder word in the page.
  in_readme=$(sed -E 's/%[-+ #0-9.]*[a-z]+/%[a-z]+/g' <<<"$literal")
  in_page=$(sed -E 's/%[-+ #0-9.]*[a-z]+/[^ ]+/g' <<<"$literal")
  grep -qE -- "$in_page" <<<"$man_text" || fail "imgrebuild.1 does not document: $message"
  grep -qE -- "$in_readme" <<<"$readme" || fail "README.md does not document: $message"
done

dumpgen_text=$(render "$source/docs/dumpgen.1")
mapfile -t options < <("$dumpgen" --help | sed -nE 's/^  (--[a-z-]+).*/\1/p')
(( ${#options[@]} >= 5 )) || fail "found only ${#options[@]} options in dumpgen --help"
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$dumpgen_text" || fail "dumpgen.1 does not document $option"
done

version=$("$dumpgen" --version | sed -nE 's/^dumpgen ([0-9][^ ]*)$/\1/p')
[[ -n $version ]] || fail "dumpgen --version prints no version"
for page in "$source"/docs/imgrebuild.1 "$source"/docs/dumpgen.1; do
  head -n 1 "$page" | grep -qF "\"imgrebuild $version\"" ||
    fail "the title line of $page does not name imgrebuild $version"
done
head -n 1 "$source/docs/imgcover.1" | grep -qF "\"imgcover $version\"" ||
  fail "the title line of imgcover.1 does not name imgcover $version"
head -n 1 "$source/docs/imgjob.1" | grep -qF "\"imgjob $version\"" ||
  fail "the title line of imgjob.1 does not name imgjob $version"
[[ $("$imgjob" --version | head -n 1) == "imgjob $version" ]] || fail "imgjob --version is not $version"

at_least 10 "dumpgen --help" "$("$dumpgen" --help)"
at_least 10 "imgcover --help" "$("$imgcover" --help)"
readme_transcript=$(awk '/^```text$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  "$source/README.md")
at_least 20 "the README's transcript" "$readme_transcript"
[[ $readme_transcript == "$(tr -d '\r' <"$source/examples/expected-transcript.txt")" ]] ||
  fail "the README's transcript is not examples/expected-transcript.txt"

cover_text=$(render "$source/docs/imgcover.1")
mapfile -t options < <("$imgcover" --help | sed -nE 's/^  (--[a-z-]+).*/\1/p')
(( ${#options[@]} >= 5 )) || fail "found only ${#options[@]} options in imgcover --help"
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$cover_text" || fail "imgcover.1 does not document $option"
done
# The fixed pieces of imgcover's messages: string literals of two words or more, cut at their
# conversions and line feeds, without the punctuation at either end.
mapfile -t pieces < <(grep -ohE '"([^"\\]|\\.)*"' "$source/src/cover/problem.cpp" "$source/src/cover/run.cpp" |
  sed -E 's/^"//; s/"$//; s/\\n/\n/g; s/%[-+ #0-9.]*(ll|l)?[a-z]/\n/g' |
  sed -E "s/^[ :;,]+//; s/[ :;,]+\$//" | grep -E '[A-Za-z]+ [A-Za-z]+' | sort -u)
(( ${#pieces[@]} >= 10 )) || fail "found only ${#pieces[@]} message texts under src/cover"
for piece in "${pieces[@]}"; do
  squeezed=$(tr -s ' ' <<<"$piece")
  grep -qF -- "$squeezed" <<<"$cover_text" || fail "imgcover.1 does not document: $piece"
  grep -qF -- "$squeezed" <<<"$readme" || fail "README.md does not document: $piece"
done
job_text=$(render "$source/docs/imgjob.1")
mapfile -t options < <("$imgjob" --help | sed -nE 's/^  (--[a-z-]+).*/\1/p')
(( ${#options[@]} >= 2 )) || fail "found only ${#options[@]} options in imgjob --help"
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$job_text" || fail "imgjob.1 does not document $option"
done
mapfile -t pieces < <(grep -ohE '"([^"\\]|\\.)*"' "$source"/src/jobfile/*.cpp | grep -v '\\n"$' |
  sed -E 's/^"//; s/"$//; s/%[-+ #0-9.]*(ll|l)?[a-z]/\n/g' |
  sed -E "s/^[ :;,'()]+//; s/[ :;,'()]+\$//" | grep -E '[A-Za-z]+ [A-Za-z]+' | sort -u)
(( ${#pieces[@]} >= 10 )) || fail "found only ${#pieces[@]} message texts under src/jobfile"
for piece in "${pieces[@]}"; do
  grep -qF -- "$(tr -s ' ' <<<"$piece")" <<<"$job_text" || fail "imgjob.1 does not document: $piece"
done
readme_raw=$(<"$source/README.md")
# The summary takes a line per stretch and more; the request lines of the sample fit in one.
for shape in "3:" "1:--requests"; do
  args=${shape#*:}
  # imgcover ends the sample with status 1: packets are lacked. Any other status is a failure.
  status=0
  shown=$(cd "$source/examples/job" && "$imgcover" $args) || status=$?
  (( status == 1 )) || fail "imgcover $args ended the sample with status $status, not 1"
  at_least "${shape%%:*}" "imgcover $args on the sample" "$shown"
  [[ $readme_raw == *"$shown"* ]] || fail "the README does not show what imgcover $args prints for the sample"
done

# The packages that the README says tools/install-deps.sh installs are those that it installs.
script_packages=$(sed -n '/^packages=(/,/)/p' "$source/tools/install-deps.sh" |
  sed 's/^packages=(//; s/)$//' | tr -s ' ' '\n' | grep -v '^$' | sort)
readme_packages=$(sed -n '/does nothing when it has them all:/,/\.$/p' "$source/README.md" |
  sed 's/.*them all://' | grep -oE '`[^`]+`' | tr -d '`' | sort)
(( $(wc -l <<<"$script_packages") >= 5 )) || fail "found no package list in tools/install-deps.sh"
[[ $script_packages == "$readme_packages" ]] ||
  fail "the README's packages differ from tools/install-deps.sh's: $(diff <(echo "$readme_packages") <(echo "$script_packages") | grep '^[<>]' | tr '\n' ' ')"

exit "$failed"
