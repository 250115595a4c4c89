#!/usr/bin/env bash
# The installed tools on the installed sample. Installs the build tree into a scratch prefix with
# `cmake --install`, then checks that:
# - the tools, their manual pages (also as HTML and plain text), the README and the sample are
#   where docs/developing.md says, the sample job exactly as committed;
# - the installed imgrebuild, run on a copy of the installed sample job, prints the committed
#   transcript byte for byte, ends with status 0, and writes the same output.bin as the build
#   tree's imgrebuild run on the sample job of the source tree;
# - a job that the installed dumpgen cuts from the installed picture without loss makes the
#   installed imgrebuild rebuild the picture byte for byte;
# - the installed imgjob finds no problem in the installed sample;
# - the installed imgcover draws the installed sample's coverage map as examples/coverage.png,
#   ends with status 1 (packets are lacked) and says that nothing is lacked of the lossless job.
#
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR BUILT_IMGREBUILD
set -euo pipefail

cmake=$1 build=$2 source=$3 built=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

doc=$prefix/share/doc/imgrebuild
for file in bin/imgrebuild bin/imgcover bin/imgjob bin/dumpgen; do
  [[ -f $prefix/$file && -x $prefix/$file ]] || fail "not installed as a program: $file"
done
for file in docs/imgrebuild.1:share/man/man1/imgrebuild.1 docs/dumpgen.1:share/man/man1/dumpgen.1 \
    docs/imgcover.1:share/man/man1/imgcover.1 docs/imgjob.1:share/man/man1/imgjob.1 \
    examples/coverage.png:share/doc/imgrebuild/examples/coverage.png \
    README.md:share/doc/imgrebuild/README.md \
    packaging/imgcover-dashboard.json:share/doc/imgrebuild/imgcover-dashboard.json \
    examples/picture.bmp:share/doc/imgrebuild/examples/picture.bmp \
    examples/picture.png:share/doc/imgrebuild/examples/picture.png \
    examples/rebuilt.png:share/doc/imgrebuild/examples/rebuilt.png \
    examples/expected-transcript.txt:share/doc/imgrebuild/examples/expected-transcript.txt; do
  cmp -s "$source/${file%%:*}" "$prefix/${file#*:}" || fail "not installed as in the sources: ${file#*:}"
done
# The manuals as HTML and plain text, those that the build formatted (with groff; in CI it must).
if [[ -d $build/doc ]] || [[ ${CI-} == true ]]; then
  for page in imgrebuild imgcover imgjob dumpgen; do
    for file in $page.html $page.txt; do
      cmp -s "$build/doc/$file" "$doc/$file" || fail "the manual is not installed as formatted: $file"
    done
    grep -q "<h2>EXIT STATUS" "$doc/$page.html" || fail "$page.html holds no manual"
  done
else
  echo "install test: the manuals as HTML not checked: groff is not installed"
fi
diff -r -x output.bin "$source/examples/job" "$doc/examples/job" >&2 ||
  fail "the installed sample job differs from examples/job"
[[ ! -e $doc/examples/job/output.bin ]] || fail "an output.bin was installed with the sample job"

# Runs an imgrebuild in a job directory: transcript to $2/transcript, status to $2/status.
run_in() {
  local tool=$1 dir=$2 status=0
  (cd "$dir" && exec "$tool" </dev/null) >"$dir/transcript" 2>"$dir/stderr" || status=$?
  echo "$status" >"$dir/status"
}

cp -r "$doc/examples/job" "$scratch/installed"
run_in "$prefix/bin/imgrebuild" "$scratch/installed"
cp -r "$source/examples/job" "$scratch/built"
rm -f "$scratch/built/output.bin"
run_in "$built" "$scratch/built"

[[ $(<"$scratch/installed/status") == 0 ]] ||
  fail "installed imgrebuild ended with status $(<"$scratch/installed/status")"
[[ ! -s $scratch/installed/stderr ]] || fail "installed imgrebuild wrote to standard error"
cmp "$doc/examples/expected-transcript.txt" "$scratch/installed/transcript" >&2 ||
  fail "the installed sample's transcript is not examples/expected-transcript.txt"
cmp "$scratch/built/transcript" "$scratch/installed/transcript" >&2 ||
  fail "installed and built imgrebuild print different transcripts"
cmp "$scratch/built/output.bin" "$scratch/installed/output.bin" >&2 ||
  fail "installed and built imgrebuild write different output.bin files"
# The picture's header is never lost: the rebuilt output.bin is the BMP and its 1024 bytes more.
picture=$doc/examples/picture.bmp
size=$(stat -c %s "$picture")
[[ $(stat -c %s "$scratch/installed/output.bin") == $((size + 1024)) ]] ||
  fail "output.bin is not imagesize + 1024 bytes"
cmp -n 54 "$picture" "$scratch/installed/output.bin" >&2 || fail "output.bin lacks the BMP header"

"$prefix/bin/dumpgen" --pages 100 "$picture" "$scratch/lossless" >/dev/null ||
  fail "installed dumpgen failed"
run_in "$prefix/bin/imgrebuild" "$scratch/lossless"
[[ $(<"$scratch/lossless/status") == 0 ]] || fail "lossless run ended with status $(<"$scratch/lossless/status")"
! grep -q "is lacked" "$scratch/lossless/transcript" || fail "lossless run reports lacked packets"
cmp -n "$size" "$picture" "$scratch/lossless/output.bin" >&2 ||
  fail "the lossless job does not rebuild the picture"
"$prefix/bin/imgjob" --dir="$doc/examples/job" check >"$scratch/check.out" ||
  { cat "$scratch/check.out" >&2; fail "installed imgjob finds a problem in the installed sample"; }
status=0
"$prefix/bin/imgcover" --png="$scratch/coverage.png" "$doc/examples/job" >/dev/null || status=$?
[[ $status == 1 ]] || fail "installed imgcover ended with status $status on the sample"
cmp "$doc/examples/coverage.png" "$scratch/coverage.png" >&2 ||
  fail "the installed sample's coverage map is not examples/coverage.png"
"$prefix/bin/imgcover" "$scratch/lossless" >/dev/null ||
  fail "installed imgcover finds something lacked in the lossless job"
echo "install test: the installed tools rebuild the installed sample as the build tree does"
