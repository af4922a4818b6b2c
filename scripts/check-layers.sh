#!/usr/bin/env bash
# Fails when a layer includes a header of a layer it may not use: each
# layer uses only itself and the layers listed for it below (the table
# docs/architecture.md shows). Tests, benchmarks and fuzz targets may
# include any layer.
set -euo pipefail
cd "$(dirname "$0")/.."

# layer: the layers it may include besides itself, lowest first.
declare -A allowed=(
    [base]=""
    [fiber]="base"
    [prot]="base fiber"
    [vexnet]="base fiber prot"
    [quiver]="base fiber"
    [quiver/interproc]="base fiber quiver"
    [quiver/vexnet]="base fiber quiver quiver/interproc prot vexnet"
    [relay]="base fiber prot vexnet"
    [abook]="base fiber prot vexnet"
    [desktop]="base"
    [codec]="base fiber prot"
    [x11]="base fiber prot codec"
    [collab]="base fiber quiver prot vexnet"
    [collab/whiteboard]="base fiber prot codec x11"
    [ipc]="base fiber quiver prot vexnet abook"
    [discovery]="base fiber prot vexnet abook ipc"
    [session/file_transfer]="base fiber prot ipc"
    [session/clipboard]="base fiber prot session/file_transfer"
    [session/tunnel]="base fiber prot vexnet ipc"
    [session/vpn]="base fiber prot vexnet ipc"
    [session/audio]="base fiber prot"
    [session/recording]="base fiber prot codec"
    [spine]="base quiver quiver/interproc"
    [telemetry]="base fiber quiver quiver/interproc prot vexnet abook ipc spine"
    [account]="base fiber quiver quiver/interproc prot vexnet abook ipc spine"
    [service]="base fiber quiver quiver/vexnet prot vexnet abook collab ipc telemetry account discovery spine session/tunnel session/vpn session/recording"
    [input]="base fiber codec x11 prot"
    [frontend/view]="base fiber prot codec x11"
    [frontend/abook]="base fiber prot vexnet abook ipc collab discovery"
    [frontend/session]="base fiber prot vexnet abook ipc service codec x11 input session/file_transfer session/tunnel session/audio"
    [backend]="base fiber prot vexnet abook desktop ipc service codec x11 input session/audio session/clipboard collab/whiteboard"
    [ui]="base fiber"
    [ui/account]="base fiber quiver prot vexnet ipc account codec ui"
    [ui/settings]="base fiber prot vexnet codec desktop service ui session/audio"
    [ui/file_manager]="base fiber prot codec session/file_transfer frontend/session ui"
    [ui/panels]="base fiber prot vexnet session/tunnel frontend/session session/file_transfer discovery ui ui/file_manager"
    [ui/session]="base fiber prot codec x11 frontend/view input ui ui/file_manager ui/panels service frontend/session backend session/file_transfer session/clipboard"
    [ui/abook]="base fiber prot vexnet abook frontend/abook codec service ui/account ui ui/panels session/tunnel"
    [ui/main]="base fiber prot vexnet abook frontend/abook ipc service desktop codec x11 input ui/account ui ui/session frontend/session ui/abook"
    [app]="base fiber quiver quiver/interproc quiver/vexnet prot vexnet abook desktop collab collab/whiteboard ipc session/file_transfer session/tunnel session/audio telemetry account ui/account discovery spine service codec x11 frontend/view input backend session/clipboard ui ui/settings frontend/session ui/session ui/file_manager ui/panels ui/abook ui/main frontend/abook"
)

# A layer folder inside another (frontend/view in codec, quiver/interproc
# in quiver, ui/settings in ui) is a layer of its
# own: its files are checked against its own row, and including it is
# including that layer.
sublayers=()
for layer in "${!allowed[@]}"; do
    [[ $layer == */* ]] && sublayers+=("$layer")
done

status=0
for layer in "${!allowed[@]}"; do
    [[ -d $layer ]] || continue
    # Every quoted include of a known layer's header: file:line:path.
    while IFS=: read -r file line path; do
        owner=$layer
        for sub in "${sublayers[@]}"; do
            [[ $sub != "$layer" && $file == "$sub"/* ]] && owner=$sub
        done
        [[ $owner == "$layer" ]] || continue
        included=${path%%/*}
        for sub in "${sublayers[@]}"; do
            [[ $path == "$sub"/* ]] && included=$sub
        done
        [[ $included == "$layer" ]] && continue
        [[ -v allowed[$included] ]] || continue
        if [[ " ${allowed[$layer]} " != *" $included "* ]]; then
            echo "$file:$line: $layer may not include $included/ (allowed: ${allowed[$layer]:-none})"
            status=1
        fi
    done < <(grep -rnoE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z0-9_]+/[^"]*"' "$layer" |
             sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]*)"$/\1:\2:\3/')
done

# Every top folder sits at one height: drawn as folders, no include arrow
# runs back up. A folder that held layers both below and above another
# folder (say the service) would make a loop here.
folder_edges=()
for layer in "${!allowed[@]}"; do
    for used in ${allowed[$layer]}; do
        [[ ${used%%/*} == "${layer%%/*}" ]] || folder_edges+=("${used%%/*} ${layer%%/*}")
    done
done
if ! loops=$(printf '%s\n' "${folder_edges[@]}" | tsort 2>&1 >/dev/null) || [[ -n $loops ]]; then
    echo "layers: the top folders' table has a loop (a folder spans two heights):"
    echo "$loops" | sed 's/^/  /'
    status=1
fi

if [[ $status -eq 0 ]]; then
    echo "layers: every include stays within its layer's table; the folders form no loop"
fi
exit $status
