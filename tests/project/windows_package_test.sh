#!/usr/bin/env bash
# The Windows package as a user gets it. Makes the ZIP of what the build tree holds built
# (package_from_build.sh, with cpack -G ZIP), unpacks it, and checks
# that:
# - it is imgrebuild-VERSION-win64.zip, one folder with imgrebuild.exe, imgcover.exe, dumpgen.exe,
#   the README, the licence and the sample, its job exactly as committed beside a copy of
#   imgrebuild.exe;
# - the programs need no DLL but the system's own (the C and C++ runtimes are linked in; imgcover
#   takes Winsock's, which libgpg-error's logging names);
# - imgrebuild.exe started in the sample's job folder, as a double click starts it, prints the
#   sample's transcript byte for byte and ends with status 0;
# - imgcover.exe on the unpacked sample prints the same summary as the Linux imgcover, byte for
#   byte (its lines end in LF on both), and ends with the same status.
# - it holds the manuals as HTML and plain text in doc, as the build formatted them;
# - the README's cmd.exe blocks run in the unpacked folder by cmd under Wine as the README shows.
#
# usage: windows_package_test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION OBJDUMP LINUX_IMGCOVER
#                                EMULATOR...
set -euo pipefail

cmake=$1 cpack=$2 build=$3 source=$4 version=$5 objdump=$6 linux_imgcover=$7
shift 7
emulator=("$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-windows-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "windows package test: $*" >&2; exit 1; }

bash "$(dirname "$0")/package_from_build.sh" "$cmake" "$cpack" "$build" ZIP "$scratch" ||
  fail "the ZIP cannot be made"
name=imgrebuild-$version-win64
[[ -f $scratch/$name.zip ]] || fail "no $name.zip: $(ls "$scratch")"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && "$cmake" -E tar xf "../$name.zip") || fail "cannot unpack $name.zip"
top=$scratch/unpacked/$name
[[ -d $top ]] || fail "the ZIP holds no folder $name"

for file in imgrebuild.exe imgcover.exe imgjob.exe dumpgen.exe examples/job/imgrebuild.exe \
            examples/picture.bmp examples/coverage.png; do
  [[ -f $top/$file ]] || fail "not in the package: $file"
done
for file in README.md LICENSE examples/expected-transcript.txt; do
  cmp -s "$source/$file" "$top/$file" || fail "not in the package as in the sources: $file"
done
cmp -s "$source/packaging/imgcover-dashboard.json" "$top/doc/imgcover-dashboard.json" ||
  fail "not in the package as in the sources: doc/imgcover-dashboard.json"
cmp -s "$source/packaging/copyright" "$top/copyright" ||
  fail "not in the package as in the sources: packaging/copyright (as copyright)"
diff -r -x output.bin -x imgrebuild.exe "$source/examples/job" "$top/examples/job" >&2 ||
  fail "the packaged sample job differs from examples/job"
for page in imgrebuild imgcover imgjob dumpgen; do
  for file in $page.html $page.txt; do
    [[ -f $build/doc/$file ]] || fail "the build formatted no $file (groff)"
    cmp -s "$build/doc/$file" "$top/doc/$file" || fail "not in the package as formatted: doc/$file"
  done
done

# The DLLs a program imports, lower case, one a line.
imports() { "$objdump" -p "$1" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z'; }
for exe in imgrebuild.exe imgcover.exe dumpgen.exe examples/job/imgrebuild.exe; do
  dlls=$(imports "$top/$exe")
  [[ -n $dlls ]] || fail "$exe: objdump found no imports"
  foreign=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|advapi32\.dll|user32\.dll|ws2_32\.dll|api-ms-win-.*\.dll' \
    <<<"$dlls" || true)
  [[ -z $foreign ]] || fail "$exe needs DLLs that Windows lacks: $foreign"
done

job=$top/examples/job
status=0
(cd "$job" && exec "${emulator[@]}" ./imgrebuild.exe </dev/null) >"$scratch/transcript" || status=$?
(( status == 0 )) || fail "the packaged imgrebuild.exe ended with status $status"
cmp "$top/examples/expected-transcript.txt" "$scratch/transcript" >&2 ||
  fail "the packaged imgrebuild.exe does not print the sample's transcript"
[[ -s $job/output.bin ]] || fail "the packaged imgrebuild.exe wrote no output.bin"

# imgcover.exe beside the sample, given its job folder, as one runs it from the package's folder.
status=0
(cd "$top" && exec "${emulator[@]}" ./imgcover.exe examples/job) >"$scratch/summary" || status=$?
linux_status=0
(cd "$top" && exec "$linux_imgcover" examples/job) >"$scratch/linux-summary" || linux_status=$?
[[ -s $scratch/linux-summary ]] || fail "the Linux imgcover printed no summary"
(( status == linux_status )) ||
  fail "the packaged imgcover.exe ended with status $status, the Linux imgcover with $linux_status"
cmp "$scratch/linux-summary" "$scratch/summary" >&2 ||
  fail "the packaged imgcover.exe does not print the Linux imgcover's summary"
# The README's loop in cmd.exe, on a copy of the packaged sample.
python3 "$source/tests/project/readme_test.py" --cmd "$source" "$top" "${emulator[@]}" >&2 ||
  fail "the README's cmd.exe blocks do not run as it shows them"
echo "windows package test: $name.zip holds the programs, the manuals and the sample, which runs as committed"
