#!/usr/bin/env bash
# imgjob add with one call failing in each run (call_fault_hook.cpp): every call in turn of
# fopen, fread, the writes of the new job file, its fsync and its directory's, fclose, rename and
# every allocation, on a copy of the sample job, with CR LF line ends and a line past numfile.
# No outcome may be silently wrong:
# - status 0: no message, the job file as a run without a fault writes it;
# - status 1 (a dump file that the fault keeps from being read is refused): a message on
#   standard error, the job file its old bytes;
# - status 2: a message on standard error, the job file its old bytes or the new ones in full;
# - any other status (a signal, an abort) is a failure;
# and no file is left but the lock. Then a few of those faults each with its exact outcome.
#
# usage: add_faults_test.sh HOOKED_IMGJOB IMGJOB SOURCE_DIR
set -euo pipefail

hooked=$1 built=$2 source=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imgjob-fault.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "imgjob fault test: $*" >&2; exit 1; }

pristine=$scratch/pristine
cp -r "$source/examples/job" "$pristine"
rm -f "$pristine/output.bin"
sed -i 's/$/\r/' "$pristine/file_info.txt"
printf 'left_0_0_0_1.txt\r\n' >>"$pristine/file_info.txt"
sed -i 's/^numfile 5/numfile 4/' "$pristine/file_info.txt"
cp "$pristine/dump_0_0_0_63.txt" "$pristine/redump1_0_9_0_10.txt"
cp "$pristine/dump_0_0_0_63.txt" "$pristine/redump1_0_14_0_14.txt"
args=(--dir=job add redump1_0_9_0_10.txt redump1_0_14_0_14.txt)

# Lays a fresh copy of the job in $scratch/job.
fresh() { rm -rf "$scratch/job" "$scratch/log"; cp -r "$pristine" "$scratch/job"; }
fresh
(cd "$scratch" && exec "$built" "${args[@]}") || fail "imgjob add fails without a fault"
cp "$scratch/job/file_info.txt" "$scratch/new"
cp "$pristine/file_info.txt" "$scratch/old"
cmp -s "$scratch/old" "$scratch/new" && fail "the add without a fault changed nothing"
fresh
(cd "$scratch" && exec "$hooked" "${args[@]}") || fail "the hooked copy fails without a fault"
cmp -s "$scratch/job/file_info.txt" "$scratch/new" || fail "the hooked copy adds otherwise"
# The job's files, less the lock, which an add that fails before it takes it does not create.
files() { (cd "$scratch/job" && ls -A | grep -vx 'file_info.txt.lock'); }
expected_files=$(files)

faults=(
  "open EACCES" "open ENOSPC" "read EIO" "read EINTR"
  "write ENOSPC" "write EIO" "write EINTR" "write EFBIG" "write partial"
  "close EIO" "rename EACCES" "rename EIO" "rename EXDEV"
  "sync EIO" "sync ENOSPC" "dirsync EIO" "dirsync EINVAL" "alloc ENOMEM"
)
runs=0
declare -A outcome
for fault in "${faults[@]}"; do
  kind=${fault% *} how=${fault#* }
  for ((n = 1; ; ++n)); do
    fresh
    status=0
    (cd "$scratch" && IMGREBUILD_FAULT="$kind $n $how" IMGREBUILD_FAULT_LOG=$scratch/log \
      exec "$hooked" "${args[@]}") >"$scratch/out" 2>"$scratch/err" || status=$?
    [[ -e $scratch/log ]] || break  # no call of this kind is left
    runs=$((runs + 1))
    what="$kind call $n fails ($how)"
    case $status in
      0)
        [[ ! -s $scratch/err ]] || fail "$what: status 0 with $(<"$scratch/err")"
        cmp -s "$scratch/job/file_info.txt" "$scratch/new" || fail "$what: status 0, another job file"
        ;;
      1)
        [[ $(<"$scratch/err") == imgjob:*"cannot be read"* ]] || fail "$what: status 1, $(<"$scratch/err")"
        cmp -s "$scratch/job/file_info.txt" "$scratch/old" || fail "$what: status 1, the job file changed"
        ;;
      2)
        [[ $(<"$scratch/err") == imgjob:* ]] || fail "$what: status 2, $(<"$scratch/err")"
        cmp -s "$scratch/job/file_info.txt" "$scratch/old" ||
          cmp -s "$scratch/job/file_info.txt" "$scratch/new" ||
          fail "$what: the job file is neither its old bytes nor the new ones"
        ;;
      *) fail "$what: status $status: $(head -c 300 "$scratch/err")" ;;
    esac
    [[ $(files) == "$expected_files" ]] || fail "$what: left $(files | tr '\n' ' ')"
    outcome["$kind $status"]=$((${outcome["$kind $status"]:-0} + 1))
  done
  [[ $n -gt 1 ]] || fail "no call of $kind was seen"
done

# The exact outcomes: "KIND N HOW", the status, the message, the job file afterwards.
exact=(
  "rename 1 EIO|2|imgjob: job/file_info.txt: cannot be written: Input/output error|old"
  "sync 1 ENOSPC|2|imgjob: job/file_info.txt: cannot be written: No space left on device|old"
  "dirsync 1 EIO|2|imgjob: job/file_info.txt: written, but its directory cannot be synced: Input/output error|new"
  "dirsync 1 EINVAL|0||new"
)
for row in "${exact[@]}"; do
  IFS='|' read -r fault want_status want_line holds <<<"$row"
  fresh
  status=0
  (cd "$scratch" && IMGREBUILD_FAULT=$fault exec "$hooked" "${args[@]}") >"$scratch/out" \
    2>"$scratch/err" || status=$?
  [[ $status == "$want_status" ]] || fail "$fault: status $status: $(<"$scratch/err")"
  [[ $(<"$scratch/err") == "$want_line" ]] || fail "$fault: '$(<"$scratch/err")', not '$want_line'"
  cmp -s "$scratch/job/file_info.txt" "$scratch/$holds" || fail "$fault: the job file is not the $holds one"
done
summary=""
for key in $(printf '%s\n' "${!outcome[@]}" | tr ' ' ':' | sort); do
  summary+=" ${key/:/ status }: ${outcome[${key/:/ }]};"
done
echo "imgjob fault test: $runs runs, none silently wrong;$summary"
