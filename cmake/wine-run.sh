#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's prefix: the emulator of the MinGW-w64 build
# (cmake/mingw-w64.cmake), through which the build lists the tests and CTest runs them.
#
# usage: wine-run.sh WINE WINESERVER PREFIX PROGRAM [ARGUMENT...]
#
# The first Wine program to run starts Wine's server and services, and they keep its standard
# output and error open: a test that started them would look to CTest as running (its output
# not yet at its end) until the server ended, after the last program of the whole test run, and
# every program would wait some seconds for a new server. So the server and the services are
# started here, once, holding only the null device, and the server stays 30 seconds after the
# last program. A lock keeps programs started side by side from starting two.
set -euo pipefail

wine=$1 wineserver=$2 prefix=$3
shift 3
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$prefix"
{
  flock 9
  # Status 0: no server was running, and this one has started; 2: one is running already.
  if "$wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$prefix.lock"
exec "$wine" "$@"
