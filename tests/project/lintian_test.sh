#!/usr/bin/env bash
# The Debian package against lintian, Debian's package checker. Makes the package of what the
# build tree holds built (package_from_build.sh) in a scratch directory and fails when lintian
# reports an error or a warning;
# with `notes`, given for a build with every hardening flag, a note (I:) fails it too, such as a
# program bound lazily, without the checked calls or with a .comment section.
# Ends with status 77 (skipped) when lintian or dpkg-deb is not installed.
#
# usage: lintian_test.sh CMAKE CPACK BUILD_DIR [notes]
set -euo pipefail

cmake=$1 cpack=$2 build=$3 notes=${4-}
for tool in lintian dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "lintian test: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-lintian.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "lintian test: $*" >&2; exit 1; }

bash "$(dirname "$0")/package_from_build.sh" "$cmake" "$cpack" "$build" DEB "$scratch" ||
  fail "the package cannot be made"
packages=("$scratch"/*.deb)
[[ -f ${packages[0]} ]] || fail "cpack made no .deb"

fail_on=error,warning
[[ $notes != notes ]] || fail_on+=,info
# Findings go to standard output; standard error is shown on failure, less the warning that
# lintian runs as root, which CI does.
status=0
lintian --display-info --fail-on "$fail_on" "${packages[@]}" 2>"$scratch/lintian.err" || status=$?
if (( status != 0 )); then
  grep -v 'running with root privileges' "$scratch/lintian.err" >&2 || true
  fail "lintian finds fault with the package (fails on $fail_on), status $status"
fi
echo "lintian test: ${packages[*]##*/} passes lintian (fails on $fail_on)"
