#!/usr/bin/env bash
# Holds each layer's includes against its library's link lists: a source
# may include the layers its library links and what those pass on
# (PUBLIC, transitively); a public header only what its own library passes
# on, since every user of the library compiles it. Headers in internal/
# folders count as sources. The table comes from CMake
# (<build>/layer_links.txt: library, folder, public=..., linked=...), so a
# PRIVATE or PUBLIC claim in a CMakeLists.txt is what is checked.
set -euo pipefail
table=$(realpath "$1")
cd "$(dirname "$0")/.."

declare -A target_of public linked
while read -r target folder pub lnk; do
    target_of[$folder]=$target
    public[$target]=""
    pub=${pub#public=}
    for d in ${pub//,/ }; do
        # $<LINK_ONLY:x>: a private dependency of a static library.
        [[ $d == '$<'* ]] || public[$target]+=" $d"
    done
    lnk=${lnk#linked=}
    linked[$target]=" ${lnk//,/ }"
done <"$table"

# What a library passes on: itself and, transitively, its PUBLIC layers.
declare -A passes
pass_on() {
    local t=$1 d
    [[ -v passes[$t] ]] && return
    passes[$t]=" $t "
    local acc=" $t "
    for d in ${public[$t]}; do
        [[ -v public[$d] ]] || continue
        pass_on "$d"
        acc+="${passes[$d]} "
    done
    passes[$t]=$acc
}
declare -A reach_source reach_header
for t in "${!public[@]}"; do
    pass_on "$t"
    reach_header[$t]=${passes[$t]}
    acc=" $t "
    for d in ${linked[$t]}; do
        [[ -v public[$d] ]] || continue
        pass_on "$d"
        acc+="${passes[$d]} "
    done
    reach_source[$t]=$acc
done

# The layer folder a path lies in: the longest folder of the table that
# holds it (frontend/view/ before codec/). Memoised per directory.
declare -A owner_cache
owner_of() {
    local dir=$1 probe
    if [[ -v owner_cache[$dir] ]]; then
        owner=${owner_cache[$dir]}
        return
    fi
    probe=$dir
    owner=""
    while [[ -n $probe && $probe != . ]]; do
        if [[ -v target_of[$probe] ]]; then
            owner=$probe
            break
        fi
        [[ $probe == */* ]] && probe=${probe%/*} || probe=""
    done
    owner_cache[$dir]=$owner
}

status=0
folders=("${!target_of[@]}")
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    path=${rest#*\#include \"}
    path=${path%%\"*}
    owner_of "${file%/*}"
    from=$owner
    [[ -n $from ]] || continue
    [[ $path == */* ]] || continue
    owner_of "${path%/*}"
    to=$owner
    [[ -n $to && $to != "$from" ]] || continue
    user=${target_of[$from]}
    needed=${target_of[$to]}
    if [[ $file == *.h && $file != */internal/* ]]; then
        reach=${reach_header[$user]}
        what="a public header of $user, which does not pass $needed on (PUBLIC)"
    else
        reach=${reach_source[$user]}
        what="$user, which does not link $needed"
    fi
    if [[ $reach != *" $needed "* ]]; then
        echo "$file:$line: includes $path: $what" >&2
        status=1
    fi
done < <(git ls-files -- "${folders[@]/%//}" | grep -E '\.(h|cpp)$' |
    xargs -r grep -n '^#include "' /dev/null)

if [ "$status" -eq 0 ]; then
    echo "links: every include is reached by its library's link lists"
fi
exit "$status"
