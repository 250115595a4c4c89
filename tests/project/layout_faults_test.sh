#!/usr/bin/env bash
# The layout test against small trees, each with one fault it must report: it must fail on each
# and name the fault, and pass the same tree without it.
#
# usage: layout_faults_test.sh LAYOUT_TEST
set -u
layout=${1:?usage: layout_faults_test.sh LAYOUT_TEST}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgrebuild-layout.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

# A sound tree: one header per folder, each including the one below it.
sound() {
  rm -rf "$scratch/src"
  local below="" folder
  for folder in base entry reception dump job rebuild cover jobfile; do
    mkdir -p "$scratch/src/$folder"
    [[ $folder == cover ]] && continue  # cover holds only its wings
    {
      echo '#pragma once'
      echo '#include <sys/stat.h>'
      [[ -n $below ]] && echo "#include \"$below/$below.h\""
    } >"$scratch/src/$folder/$folder.h"
    [[ $folder == rebuild || $folder == cover ]] || below=$folder
  done
  # Three of cover's wings, each including the one below it.
  mkdir -p "$scratch/src/cover/files" "$scratch/src/cover/watch" "$scratch/src/cover/app"
  printf '#pragma once\n#include "job/job.h"\n#include <sys/stat.h>\n' >"$scratch/src/cover/files/files.h"
  printf '#pragma once\n#include "cover/files/files.h"\n#include "watch_part.h"\n' \
    >"$scratch/src/cover/watch/watch.h"
  echo '#pragma once' >"$scratch/src/cover/watch/watch_part.h"
  echo '#include "cover/watch/watch.h"' >>"$scratch/src/cover/app/app.h"
}

# Runs the layout test on the tree as it stands; expects `want` (pass or fail) and, on a
# failure, `message` in its output.
expect() {
  local what=$1 want=$2 message=${3:-} out status=0
  out=$(bash "$layout" "$scratch/src" 2>&1) || status=$?
  if [[ $want == pass && $status != 0 ]]; then
    echo "layout faults: $what: failed: $out"; failed=1
  elif [[ $want == fail && ( $status != 1 || $out != *"$message"* ) ]]; then
    echo "layout faults: $what: status $status, expected 1 and \"$message\": $out"; failed=1
  fi
}

sound
expect "the sound tree" pass
sound; echo '#include <job/job.h>' >>"$scratch/src/entry/entry.h"
expect "an upward <...> include" fail "entry/entry.h includes job/job.h from above it or beside it"
sound; echo '#  include "rebuild/rebuild.h"' >>"$scratch/src/cover/app/app.h"
expect "cover including rebuild" fail \
  "cover/app/app.h includes rebuild/rebuild.h from above it or beside it"
sound; echo '#include "cover/app/app.h"' >>"$scratch/src/rebuild/rebuild.h"
expect "rebuild including cover" fail \
  "rebuild/rebuild.h includes cover/app/app.h from above it or beside it"
sound; echo '#include "cover/app/app.h"' >>"$scratch/src/jobfile/jobfile.h"
expect "jobfile including cover" fail \
  "jobfile/jobfile.h includes cover/app/app.h from above it or beside it"
sound; echo '#include "cover/watch/watch.h"' >>"$scratch/src/cover/files/files.h"
expect "a wing including a wing above it" fail \
  "cover/files/files.h includes cover/watch/watch.h from above it in cover"
sound; echo '#include "cover/app/app.h"' >>"$scratch/src/cover/watch/watch.h"
expect "a wing including the top wing" fail \
  "cover/watch/watch.h includes cover/app/app.h from above it in cover"
sound; echo '#pragma once' >"$scratch/src/cover/cover.h"
expect "a file of cover outside its wings" fail "cover/cover.h: not in a wing of cover"
sound; mkdir "$scratch/src/cover/misc"; echo '#pragma once' >"$scratch/src/cover/misc/misc.h"
expect "a folder of cover that is no wing" fail "cover/misc/misc.h: not in a wing of cover"
sound; echo '#include "tools/x.h"' >>"$scratch/src/job/job.h"
expect "a folder not in the stack" fail "job/job.h includes tools/x.h from a folder not in the stack"
sound; echo '#include HEADER' >>"$scratch/src/dump/dump.h"
expect "a macro include" fail "dump/dump.h: an include that names no file: #include HEADER"
sound; echo 'int main() {}' >"$scratch/src/main.cpp"
expect "a file directly in src/" fail "main.cpp: not in a folder of the stack"
sound; rm -r "$scratch/src/reception"
expect "a missing folder" fail "src/reception: missing, or holds no source file"
rm -rf "$scratch/src"; mkdir "$scratch/src"
expect "an empty tree" fail "no source file under"
exit $failed
