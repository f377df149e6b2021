#!/usr/bin/env bash
# faults.as_shipped: the fault builds' own objects are compiled as the program's are, without
# locks around statics (-fno-threadsafe-statics, see src/classlib): none of them may call the
# run time's guard, which would bring its lock and thread code into the program.
# Usage: no_static_guards.sh NM OBJECT_FOLDER...   (each build's objects of reiniciar_faults)
set -euo pipefail
nm=$1; shift
status=0 objects=0
for folder in "$@"; do
  [[ -d $folder ]] || { echo "no objects of a fault build: $folder is missing"; exit 1; }
  while IFS= read -r -d '' object; do
    objects=$((objects + 1))
    if guards=$("$nm" "$object" | grep -oE '_*cxa_guard_(acquire|release|abort)'); then
      echo "$object calls the run time's guard of statics: $(tr '\n' ' ' <<<"$guards")"
      status=1
    fi
  done < <(find "$folder" -name '*.obj' -print0)
done
if [[ $objects -eq 0 ]]; then echo "no objects of the fault builds in $*"; exit 1; fi
[[ $status -eq 0 ]] && echo "no guard of statics in the $objects objects of the fault builds"
exit "$status"
