#!/usr/bin/env bash
# Makes the package of a build tree from what is built: installs the tree into a staging
# directory with `cmake --install`, which builds nothing, and packs that with cpack. (cpack's own
# install step first builds whatever of the tree is stale, which would swap the programs under
# the tests running from the tree.) The package is as cpack makes it of a tree that is current:
# the same prefix, stripped where the configuration strips.
#
# usage: package_from_build.sh CMAKE CPACK BUILD_DIR GENERATOR OUT_DIR
set -euo pipefail

cmake=$1 cpack=$2 build=$3 generator=$4 out=$5
config=$build/CPackConfig.cmake
prefix=$(sed -nE 's/^set\(CPACK_PACKAGING_INSTALL_PREFIX "(.*)"\)$/\1/p' "$config")
strip=()
grep -qx 'set(CPACK_STRIP_FILES "ON")' "$config" && strip=(--strip)
stage=$out/stage
DESTDIR=$stage "$cmake" --install "$build" --prefix "${prefix:-/}" "${strip[@]}" \
  >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; exit 1; }
"$cpack" -G "$generator" --config "$config" -B "$out" -D CPACK_INSTALL_CMAKE_PROJECTS= \
  -D "CPACK_INSTALLED_DIRECTORIES=$stage;/" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
# cpack built nothing: it installed no project of the tree, it packed the staging directory.
if grep -q 'Run preinstall target\|Install project:' "$out/cpack.log"; then
  echo "package_from_build.sh: cpack built or installed the tree itself:" >&2
  cat "$out/cpack.log" >&2
  exit 1
fi
