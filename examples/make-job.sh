#!/usr/bin/env bash
# Cuts examples/picture.bmp into the sample job in examples/job, as committed.
# usage: examples/make-job.sh [DUMPGEN]   (default build/tools/dumpgen/dumpgen)
set -euo pipefail
cd "$(dirname "$0")/.."
dumpgen=${1:-build/tools/dumpgen/dumpgen}
rm -rf examples/job
"$dumpgen" --pages 64 --loss 0.05 --passes 2 --repass 1 --protect 54 --seed 3 \
  examples/picture.bmp examples/job
