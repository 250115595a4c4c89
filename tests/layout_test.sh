#!/usr/bin/env bash
# The folders of src/ form a straight stack: a file includes only from its own folder and the
# folders below it. Prints every include that goes upward or names an unknown folder.
set -u
src=${1:?usage: layout_test.sh SRC_DIR}
# Bottom to top; a file directly in src/ (main.cpp) stands above them all.
stack=(base entry reception dump job cover)
rank_of() {
  local i
  for i in "${!stack[@]}"; do [[ ${stack[i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}
status=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  if [[ $rel == */* ]]; then own=$(rank_of "${rel%%/*}"); else own=${#stack[@]}; fi
  if (( own < 0 )); then
    echo "$rel: folder ${rel%%/*} is not in the stack (${stack[*]})"
    status=1
    continue
  fi
  while IFS= read -r included; do
    [[ $included == */* ]] || continue  # a file of the same folder, or of the system
    rank=$(rank_of "${included%%/*}")
    if (( rank < 0 || rank > own )); then
      echo "$rel includes $included from above it"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
