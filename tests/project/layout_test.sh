#!/usr/bin/env bash
# The folders of src/ form a stack: a file includes only from its own folder and the folders
# below it. The programs' rooms, rebuild, cover and jobfile, stand side by side on top: none
# includes from another. Every include is read, "…" and <…> alike; one whose first folder is
# a folder of the stack is held to it, a "…" one that names another folder is an error, and so
# is an include that names no file (a macro). imgcover's room stacks the same way inside, in
# wings: a wing includes only from the folders of src/ below cover, from itself and from the
# wings below it; a file of cover outside its wings, or in a folder of cover that is no wing, is
# an error. Prints every fault; fails on any, and on a tree that lacks a folder of the stack or
# holds no source file at all.
set -u
src=${1:?usage: layout_test.sh SRC_DIR}
# Bottom to top, with the rank of each; the programs' rooms share the top rank.
stack=(base entry reception dump job rebuild cover jobfile)
ranks=(0 1 2 3 4 5 5 5)
# imgcover's wings, bottom to top.
wings=(text survey report files watch app)
# The rank of the wing that a path inside cover (without "cover/") lies in: its first folder's,
# -1 for a file of cover itself or a folder that is no wing.
wing_of() {
  local i
  [[ $1 == */* ]] || { echo -1; return; }
  for i in "${!wings[@]}"; do [[ ${wings[i]} == "${1%%/*}" ]] && { echo "$i"; return; }; done
  echo -1
}
rank_of() {
  local i
  for i in "${!stack[@]}"; do [[ ${stack[i]} == "$1" ]] && { echo "${ranks[i]}"; return; }; done
  echo -1
}
status=0
for folder in "${stack[@]}"; do
  if [[ -z $(find "$src/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null) ]]; then
    echo "src/$folder: missing, or holds no source file"
    status=1
  fi
done
checked=0
while IFS= read -r file; do
  checked=$((checked + 1))
  rel=${file#"$src"/}
  folder=${rel%%/*}
  own=$(rank_of "$folder")
  if [[ $rel != */* ]] || (( own < 0 )); then
    echo "$rel: not in a folder of the stack (${stack[*]})"
    status=1
    continue
  fi
  own_wing=
  if [[ $folder == cover ]]; then
    own_wing=$(wing_of "${rel#cover/}")
    if (( own_wing < 0 )); then
      echo "$rel: not in a wing of cover (${wings[*]})"
      status=1
      continue
    fi
  fi
  while IFS= read -r directive; do
    if [[ $directive =~ ^\"([^\"]*)\" ]]; then
      included=${BASH_REMATCH[1]} quoted=1
    elif [[ $directive =~ ^\<([^\>]*)\> ]]; then
      included=${BASH_REMATCH[1]} quoted=0
    else
      echo "$rel: an include that names no file: #include $directive"
      status=1
      continue
    fi
    [[ $included == */* ]] || continue  # a file of the same folder, or of the system
    top=${included%%/*}
    rank=$(rank_of "$top")
    if (( rank < 0 )); then
      # A system header such as <sys/stat.h>; a "…" include of a folder not in the stack is not.
      (( quoted )) && { echo "$rel includes $included from a folder not in the stack"; status=1; }
      continue
    fi
    if [[ $top != "$folder" ]] && (( rank >= own )); then
      echo "$rel includes $included from above it or beside it"
      status=1
    elif [[ $top == cover && -n $own_wing ]]; then
      wing=$(wing_of "${included#cover/}")
      if (( wing < 0 )); then
        echo "$rel includes $included from a folder of cover that is no wing"
        status=1
      elif (( wing > own_wing )); then
        echo "$rel includes $included from above it in cover"
        status=1
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\(.*\)$/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if (( checked == 0 )); then
  echo "no source file under $src"
  status=1
fi
exit $status
