# The pairing that bench/run.sh and bench/stations.sh share, sourced by both: the checks of what
# they run, pinning to one processor, a scratch directory, and commands timed in turn, rounds of
# several runs in a row, with the medians of their times and of their paired ratios.
#
# Each command NAME is an array cmd_NAME: imgrebuild_repeat's arguments after its run count.
# The caller sets `repeat` (imgrebuild_repeat), `reps` (runs a timed command) and `rounds`.

# need_tools TOOL...: ends the script with a message when a tool is not an executable.
need_tools() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "not built: $tool (build first, or give -b BUILD_DIR)" >&2; exit 1; }
  done
  [[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS" >&2; exit 1; }
}

# pin_to CPU: pins the script, and so every command it starts, to processor CPU ('' pins nothing).
pin_to() {
  [[ -n $1 ]] || return 0
  command -v taskset >/dev/null || { echo "taskset (util-linux) is needed to pin to a processor" >&2; exit 1; }
  taskset -pc "$1" $$ >/dev/null
}

# make_scratch PREFIX: sets `scratch` to a new directory, removed when the script ends, holding
# `input.bin`, SIZE random bytes.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  head -c "$2" /dev/urandom >"$scratch/input.bin"
}

# One timed command: N runs (default reps) of command $1 in a row; prints their wall time and CPU
# time (user and system) in microseconds.
timed() {
  local -n cmd="cmd_$1"
  "$repeat" "${2:-$reps}" "${cmd[@]}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

# run_rounds NAME...: one warm-up run of each, then `rounds` rounds each timing every command in
# turn; their times go to the global maps `wall` and `cpu_time`, one word a round.
run_rounds() {
  local c r w u
  for c in "$@"; do timed "$c" 1 >/dev/null; done
  declare -gA wall=() cpu_time=()
  for ((r = 0; r < rounds; ++r)); do
    for c in "$@"; do
      read -r w u < <(timed "$c")
      wall[$c]+="$w " cpu_time[$c]+="$u "
    done
  done
}
# The median of the rounds' times of command $1 (wall, or with -c CPU time), in microseconds.
med() {
  local name=wall
  [[ ${2:-} == -c ]] && name=cpu_time
  local -n of=$name
  printf '%s\n' ${of[$1]} | median
}
# The median of the rounds' ratios of command $1 to command $2 (wall, or with -c CPU time).
paired() {
  local name=wall r
  [[ ${3:-} == -c ]] && name=cpu_time
  local -n of=$name
  local -a a=(${of[$1]}) b=(${of[$2]})
  for ((r = 0; r < rounds; ++r)); do ratio "${a[r]}" "${b[r]}"; echo; done | median
}
