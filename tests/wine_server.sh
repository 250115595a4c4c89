#!/usr/bin/env bash
# Starts the Wine server of the build's prefix before the tests under Wine (a CTest fixture).
# The first Wine program to run starts the server and Wine's own services, which take its
# standard output and error along: had a test started them, CTest would wait for those pipes to
# close, and count that test as running, until the server ends after the last program. Started
# here, they hold only the null device. The server stays 10 seconds after the last program, so
# that it does not end in the short gaps between the tests.
#
# usage: wine_server.sh PREFIX WINESERVER EMULATOR...
set -euo pipefail

prefix=$1 wineserver=$2
shift 2
export WINEPREFIX=$prefix
# A server still running (from the listing of the tests at build time, say) holds other pipes,
# and would end 3 seconds after its last program: it is let end first.
"$wineserver" -w
"$wineserver" -p10 </dev/null >/dev/null 2>&1
# The services start with the first program.
"$@" cmd /c exit </dev/null >/dev/null 2>&1
echo "wine server: started for $prefix"
