#!/usr/bin/env bash
# imgcover with one call failing in each run (call_fault_hook.cpp): every call in turn of fopen, fread,
# the write under a stream it writes, the fsync of a file and of a directory, fclose, rename and
# every allocation, with the errnos
# that fit, EINTR, and writes that fail after part of their bytes went through, on the sample job and on a job of two passes, with --png and
# --mapfile over old files of those names. No outcome may be silently wrong:
# - status 0 or 1: standard output, standard error and both files as a run without a fault;
# - status 2: a message on standard error, each file either its old bytes or the new ones in
#   full, no temporary file left;
# - any other status (a signal, an abort) is a failure;
# and no file of the job is ever changed. Then a few of those faults each with its exact outcome:
# a file whose sync or rename fails is not written, with the reason the system gave; a directory
# whose sync fails is said after its file was written, unless the file system does not sync
# directories (EINVAL).
#
# usage: output_faults_test.sh HOOKED_IMGCOVER IMGCOVER DUMPGEN SOURCE_DIR
set -euo pipefail

hooked=$1 built=$2 dumpgen=$3 source=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgcover-fault.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "imgcover fault test: $*" >&2; exit 1; }

# The jobs: the sample, and a job of two passes cut from the sample's picture.
cp -r "$source/examples/job" "$scratch/sample"
rm -f "$scratch/sample/output.bin"
head -c 30000 "$source/examples/picture.bmp" >"$scratch/picture"
"$dumpgen" --pages 20 --loss 0.2 --passes 2 --seed 7 "$scratch/picture" "$scratch/passes" >/dev/null

faults=(
  "open EACCES" "open EMFILE" "open EINTR"
  "read EIO" "read EINTR"
  "write ENOSPC" "write EIO" "write EINTR" "write EFBIG" "write partial"
  "close EIO" "close EINTR"
  "rename EACCES" "rename EIO"
  "sync EIO" "sync ENOSPC" "dirsync EIO" "dirsync EINVAL"
  "alloc ENOMEM"
)
args=(--png=map.png --mapfile=map.txt)
printf 'old map' >"$scratch/old.map.png"
printf 'old mapfile\n' >"$scratch/old.map.txt"
# A new file, whole: a PNG to its last chunk (IEND and its CRC), a mapfile to the last block of
# output.bin's bytes, as the run without a fault writes it.
block_end() {
  local pos size
  read -r pos size _ < <(tail -n 1 "$1")
  [[ $pos == 0x* && $size == 0x* ]] && echo $((pos + size))
}
whole() {
  case $1 in
    *.png) [[ $(head -c 8 "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a &&
              $(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n') == 0000000049454e44ae426082 ]] ;;
    *.txt) [[ $(head -n 1 "$1") == "# Mapfile. Created by imgcover"* &&
              $(block_end "$1") == "$outsize" ]] ;;
  esac
}
runs=0
declare -A outcome
for job in sample passes; do
  pristine=$scratch/$job
  tar -C "$pristine" -cf "$scratch/$job.tar" .
  # The run without a fault, by the hooked copy (which must agree with imgcover itself).
  mkdir "$scratch/clean"
  (cd "$scratch/clean" && exec "$built" "${args[@]}" "$pristine") >"$scratch/built.out" \
    2>"$scratch/built.err" && status=0 || status=$?
  (cd "$scratch/clean" && exec "$hooked" "${args[@]}" "$pristine") >"$scratch/clean.out" \
    2>"$scratch/clean.err" && clean_status=0 || clean_status=$?
  [[ $clean_status == "$status" ]] || fail "$job: the hooked copy ends with $clean_status, imgcover with $status"
  cmp -s "$scratch/built.out" "$scratch/clean.out" || fail "$job: the hooked copy prints another report"
  [[ $clean_status == 1 ]] || fail "$job: status $clean_status without a fault"
  outsize=$(block_end "$scratch/clean/map.txt")
  whole "$scratch/clean/map.png" && whole "$scratch/clean/map.txt" ||
    fail "$job: the files of the run without a fault do not pass for whole"
  for fault in "${faults[@]}"; do
    kind=${fault% *} how=${fault#* }
    for ((n = 1; ; ++n)); do
      run=$scratch/run
      rm -rf "$run" "$scratch/log"
      mkdir "$run"
      cp "$scratch/old.map.png" "$scratch/old.map.txt" "$run/"
      mv "$run/old.map.png" "$run/map.png"
      mv "$run/old.map.txt" "$run/map.txt"
      status=0
      (cd "$run" && IMGREBUILD_FAULT="$kind $n $how" IMGREBUILD_FAULT_LOG=$scratch/log \
        exec "$hooked" "${args[@]}" "$pristine") >"$scratch/out" 2>"$scratch/err" || status=$?
      [[ -e $scratch/log ]] || break  # no call of this kind is left
      runs=$((runs + 1))
      what="$job, $kind call $n fails ($how)"
      case $status in
        0 | 1)
          [[ $status == "$clean_status" ]] || fail "$what: status $status"
          cmp -s "$scratch/out" "$scratch/clean.out" || fail "$what: status $status, another report"
          cmp -s "$scratch/err" "$scratch/clean.err" || fail "$what: status $status, other messages"
          for f in map.png map.txt; do
            cmp -s "$run/$f" "$scratch/clean/$f" || fail "$what: status $status, $f is not whole"
          done
          ;;
        2)
          [[ -s $scratch/err ]] || fail "$what: status 2 without a message"
          [[ $(<"$scratch/err") == *imgcover:* ]] || fail "$what: status 2, $(<"$scratch/err")"
          for f in map.png map.txt; do
            cmp -s "$run/$f" "$scratch/old.$f" || whole "$run/$f" ||
              fail "$what: $f is neither its old bytes nor a whole new file"
          done
          ;;
        *) fail "$what: status $status: $(head -c 300 "$scratch/err")" ;;
      esac
      leftover=$(find "$run" -mindepth 1 ! -name map.png ! -name map.txt)
      [[ -z $leftover ]] || fail "$what: left $leftover"
      outcome["$kind $status"]=$((${outcome["$kind $status"]:-0} + 1))
    done
    [[ $n -gt 1 ]] || fail "$job: no call of $kind was seen"
  done
  # The exact outcomes: "KIND N HOW", the status, the line on standard error besides those of the
  # run without a fault ("" for none), and what map.png and map.txt then hold (old or new).
  exact=(
    "sync 1 EIO|2|imgcover: map.png: cannot be written: Input/output error|old new"
    "sync 2 ENOSPC|2|imgcover: map.txt: cannot be written: No space left on device|new old"
    "dirsync 1 EIO|2|imgcover: map.png: written, but its directory cannot be synced: Input/output error|new new"
    "dirsync 2 EIO|2|imgcover: map.txt: written, but its directory cannot be synced: Input/output error|new new"
    "dirsync 1 EINVAL|$clean_status||new new"
    "rename 1 EACCES|2|imgcover: map.png: cannot be written: Permission denied|old new"
    "rename 2 EIO|2|imgcover: map.txt: cannot be written: Input/output error|new old"
  )
  for row in "${exact[@]}"; do
    IFS='|' read -r fault want_status want_line holds <<<"$row"
    run=$scratch/run
    rm -rf "$run"
    mkdir "$run"
    cp "$scratch/old.map.png" "$run/map.png"
    cp "$scratch/old.map.txt" "$run/map.txt"
    status=0
    (cd "$run" && IMGREBUILD_FAULT=$fault exec "$hooked" "${args[@]}" "$pristine") \
      >"$scratch/out" 2>"$scratch/err" || status=$?
    what="$job, $fault"
    [[ $status == "$want_status" ]] || fail "$what: status $status: $(<"$scratch/err")"
    cmp -s "$scratch/out" "$scratch/clean.out" || fail "$what: another report"
    if [[ -n $want_line ]]; then
      grep -Fxq "$want_line" "$scratch/err" || fail "$what: no '$want_line' in $(<"$scratch/err")"
    fi
    { grep -Fxv "${want_line:-no such line}" "$scratch/err" || true; } | cmp -s - "$scratch/clean.err" ||
      fail "$what: other messages: $(<"$scratch/err")"
    read -r png txt <<<"$holds"
    for f in map.png:$png map.txt:$txt; do
      name=${f%:*}
      if [[ ${f#*:} == old ]]; then expected=$scratch/old.$name; else expected=$scratch/clean/$name; fi
      cmp -s "$run/$name" "$expected" || fail "$what: $name does not hold its ${f#*:} bytes"
    done
    leftover=$(find "$run" -mindepth 1 ! -name map.png ! -name map.txt)
    [[ -z $leftover ]] || fail "$what: left $leftover"
  done
  # No file of the job changed.
  mkdir "$scratch/unpacked"
  tar -C "$scratch/unpacked" -xf "$scratch/$job.tar"
  diff -r "$scratch/unpacked" "$pristine" >&2 || fail "$job: a file of the job changed"
  rm -rf "$scratch/unpacked" "$scratch/clean"
done
summary=""
for key in $(printf '%s\n' "${!outcome[@]}" | tr ' ' ':' | sort); do
  summary+=" ${key/:/ status }: ${outcome[${key/:/ }]};"
done
echo "imgcover fault test: $runs runs, none silently wrong;$summary"
