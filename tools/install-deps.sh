#!/usr/bin/env bash
# Installs the Debian packages that imgrebuild's build, tests and package need, those the
# machine lacks, and nothing when it has them all (one dpkg-query, no network). Runs apt-get as
# root, or through sudo for another user; `apt-get update` once, only when something is missing.
#
# usage: tools/install-deps.sh [--ci] [PACKAGE...]
#   --ci     also what only .ci/run uses: clang with libFuzzer's runtime, clang-tidy, clang-format,
#            MinGW-w64 with zlib and libgcrypt for it and Wine for the Windows build and its tests, and
#            for imgcover's watch tests promtool (prometheus) and headless Chromium
#   PACKAGE  further Debian packages to install when missing
set -euo pipefail

# Build and tests: the compiler and CMake, GoogleTest, Google Benchmark for the micro-benchmarks,
# groff for the manual pages' check, dpkg-dev and lintian for the Debian package and its check;
# stb's image and font headers, the DejaVu fonts, zlib, libgcrypt and GNU ddrescue for imgcover;
# GNU time for bench/run.sh; Python for imgcover's watch tests.
packages=(cmake g++ make libgtest-dev libbenchmark-dev groff dpkg-dev lintian libstb-dev
  fonts-dejavu-core zlib1g-dev libgcrypt20-dev gddrescue time python3)
ci_packages=(clang libclang-rt-dev clang-tidy clang-format g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  libgcrypt-mingw-w64-dev wine64
  prometheus chromium chromium-driver)

ci=0
if [[ ${1-} == --ci ]]; then
  shift
  ci=1
  packages+=("${ci_packages[@]}")
fi
packages+=("$@")

# dpkg-query lists a package that was removed but whose files are still known as well, so it is
# the status field that tells; a package dpkg never heard of is not listed at all.
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "installed" { print $2 }') || true
missing=()
for package in "${packages[@]}"; do
  grep -qxF -- "$package" <<<"$installed" || missing+=("$package")
done
# Without --ci, the tests that need what only --ci installs are skipped: say which, and why.
if (( !ci )); then
  for tool in promtool:prometheus:imgcover_metrics chromium:chromium:imgcover_html \
    chromedriver:chromium-driver:imgcover_html; do
    IFS=: read -r command package test <<<"$tool"
    command -v "$command" >/dev/null ||
      echo "install-deps: without --ci, no $command (Debian package $package): ctest skips $test;" \
        "tools/install-deps.sh --ci installs it"
  done
fi
(( ${#missing[@]} )) || exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
(( EUID == 0 )) || sudo=(sudo)
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
