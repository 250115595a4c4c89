#!/usr/bin/env bash
# imgcover on the sample with every allocation after its start refused: the copy built with
# allocation_hook.cpp (armed at its first read of the job file) must print what imgcover itself
# prints, end with the same status, print nothing else on standard error and write the same map
# and mapfile (but for the mapfile's command line), in every report format; the second and later
# runs find the map and the mapfile there already, so that each entry's dump file is compared
# with them; then the same with two stations' jobs, --vote and --image. Each run's log must show
# that the hook was armed and refused nothing.
#
# usage: cover_no_allocation_test.sh HOOKED_IMGCOVER IMGCOVER SOURCE_DIR
set -euo pipefail

hooked=$1 built=$2 source=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-no-allocation.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "imgcover no-allocation test: $*" >&2; exit 1; }

cp -r "$source/examples/job" "$scratch/job"
cp -r "$scratch/job" "$scratch/job2"
# A second station whose copies of the first stretch's packets differ in one byte.
sed -i '1s/^\(C0 00 00 00 00 \)../\1AB/' "$scratch/job2/dump_0_0_0_63.txt"
mkdir "$scratch/hooked" "$scratch/built"
for stations in one two; do
for format in --format=text --format=json --format=csv --requests=2; do
  extra=(../job)
  if [[ $stations == two ]]; then
    extra=(--vote --image=image.bin ../job ../job2)
    [[ $format == --requests=2 ]] && extra+=(--requests-for=../job2)
  fi
  for side in hooked built; do
    program=$hooked
    [[ $side == built ]] && program=$built
    status=0
    (cd "$scratch/$side" && IMGREBUILD_ALLOCATION_LOG=$scratch/$side.log \
      exec "$program" "$format" --png=map.png --mapfile=map.txt "${extra[@]}") \
      >"$scratch/$side.out" 2>"$scratch/$side.err" || status=$?
    echo "$status" >"$scratch/$side.status"
  done
  cmp "$scratch/built.out" "$scratch/hooked.out" >&2 || fail "$format: standard output differs"
  cmp "$scratch/built.err" "$scratch/hooked.err" >&2 || fail "$format: standard error differs"
  cmp "$scratch/built.status" "$scratch/hooked.status" >&2 ||
    fail "$format: status $(<"$scratch/hooked.status") instead of $(<"$scratch/built.status")"
  cmp "$scratch/built/map.png" "$scratch/hooked/map.png" >&2 || fail "$format: the maps differ"
  cmp <(grep -v '^# Command line:' "$scratch/built/map.txt") \
    <(grep -v '^# Command line:' "$scratch/hooked/map.txt") >&2 || fail "$format: the mapfiles differ"
  log=$(<"$scratch/hooked.log")
  [[ $log == "armed=1 refused_new=0 refused_malloc=0 fopen_streams="* ]] ||
    fail "$format: the hook was not armed, or refused allocations: $log"
  if [[ $stations == two ]]; then
    cmp "$scratch/built/image.bin" "$scratch/hooked/image.bin" >&2 || fail "$format: the images differ"
  fi
  echo "imgcover no-allocation test: $stations station(s), $format: $log"
done
done
echo "imgcover no-allocation test: every format ran byte for byte with every allocation after the start refused"
