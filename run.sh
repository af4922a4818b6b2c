#!/usr/bin/env bash
# Installs what is missing, builds (RelWithDebInfo) and runs quenlix: a
# local relay (quenlix-relay), an installation's portable service
# (--local-service) under a prefix of the run's own whose settings point at
# that relay, and, when DISPLAY names a display, its main window.
# "--demo" adds a second installation with a virtual desktop of its own
# (Xvfb, a window manager and a terminal) and connects the window to it;
# "--connect ID" joins a running ./run.sh as another installation and
# connects to ID. Any other arguments go to quenlix as they are (--help
# explains this script). Nothing started sends beyond loopback: the relay
# listens on 127.0.0.1 and discovery is off.
set -euo pipefail
cd "$(dirname "$0")"

build=${QX_BUILD_DIR:-build/run}
run_dir=${QX_RUN_DIR:-$build}
program=$(basename "$0")

usage() {
    cat <<EOF
usage: ./run.sh [--help | --demo | --connect ID | quenlix options...]

Without options: installs the missing build dependencies (apt), builds
quenlix, quenlix-relay and quenlix-keepalive in $build, then starts
  - quenlix-relay on 127.0.0.1 (any free port; state in $run_dir/relay-state),
  - quenlix --local-service under the prefix "\${QX_RUN_PREFIX:-qxrun}", its
    settings in \$HOME/.quenlix_<prefix>/service.conf pointed at that relay,
    with a registered keep-alive process (quenlix-keepalive) beside it,
  - when DISPLAY is set: the main window (quenlix --frontend), which starts
    the installation's tray,
and prints the client ID and the line that connects to it from another
installation. Ctrl-C (or SIGTERM to this script) stops everything it
started; the exit code is then 0. Windows never run as root: through sudo
they run as the user who called sudo; as plain root no window opens and
the script says what to run. One run at a time uses $run_dir: a second one
says which process holds it and exits 1 without touching anything.

  --demo        also starts a second installation ("<prefix>b") with a
                desktop of its own (Xvfb, openbox, xterm), sets a password
                for it, and opens the main window connected to it; type the
                password it prints into the window.
  --connect ID  with a ./run.sh running: another installation ("<prefix>c")
                on its relay, its main window connected to ID.

With other options: builds, then runs "quenlix <options>" (no relay), e.g.
  ./run.sh --version     ./run.sh --get-id

Environment:
  HOME            where the run's data folder lies (\$HOME/.quenlix_<prefix>)
  DISPLAY         where the main window opens (unset: no window)
  QX_RUN_PREFIX   the installation prefix of the run (default qxrun)
  QX_BUILD_DIR    the build folder (default build/run)
  QX_RUN_DIR      the folder of the relay state, traces and lock (default
                  the build folder)
  QX_RUN_SKIP_BUILD=1  use the programs already built in QX_BUILD_DIR
  CMAKE_BUILD_PARALLEL_LEVEL  build jobs at once (default: ninja's own)
EOF
}

mode=run
target=""
case "${1:-}" in
--help | -h)
    usage
    exit 0
    ;;
--demo)
    mode=demo
    shift
    ;;
--connect)
    mode=connect
    target=${2:-}
    [[ "$target" =~ ^[0-9]+$ ]] || { echo "run.sh: --connect needs a client ID (digits)" >&2; exit 2; }
    shift 2
    ;;
esac
own_run=0
if [ "$mode" != run ] || [ $# -eq 0 ]; then
    own_run=1
fi

# One run at a time per run folder: a second relay on the same state, or
# rewritten settings, would break the run that is going on. --connect
# joins the run that holds it.
take_lock() {
    mkdir -p "$run_dir"
    local lock=run
    [ "$mode" = connect ] && lock=connect
    exec 9>>"$run_dir/$lock.lock"
    if ! flock -n 9; then
        holder=$(cat "$run_dir/$lock.pid" 2>/dev/null || true)
        echo "run.sh: another ./run.sh (pid ${holder:-unknown}) is running with $run_dir;" \
            "stop it first (Ctrl-C there, or kill ${holder:-<pid>})" >&2
        exit 1
    fi
    echo $$ >"$run_dir/$lock.pid"
}

# Through sudo the run goes on as the calling user (windows refuse root,
# and a user's windows cannot join a root service's namespace).
as_sudo_user=0
if [ "$own_run" = 1 ] && [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
    as_sudo_user=1
fi
if [ "$own_run" = 1 ] && [ "$as_sudo_user" = 0 ]; then
    take_lock
fi

if [ "${QX_RUN_SKIP_BUILD:-0}" != "1" ]; then
    # Asked again only when the package list changed since the last run
    # that found everything installed (the stamp in the build folder).
    stamp="$build/.bootstrapped"
    if [ ! "$stamp" -nt scripts/bootstrap.sh ]; then
        bash scripts/bootstrap.sh
        mkdir -p "$build"
        touch "$stamp"
    fi
    if [ ! -f "$build/build.ninja" ]; then
        echo "run.sh: configuring $build (Ctrl-C stops)" >&2
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DQX_TESTS=OFF -DQX_BENCH=OFF -DQX_UNITY=ON >/dev/null
        echo "run.sh: building quenlix, quenlix-relay and quenlix-keepalive;" \
            "the first build takes several minutes (Ctrl-C stops)" >&2
    fi
    # Ninja shows its progress, on standard error so that the output of
    # "./run.sh --get-id" stays the program's own; nothing when all is
    # built. Ninja itself, not "cmake --build": that costs most of a
    # second more on every run.
    set +e
    ninja -C "$build" ${CMAKE_BUILD_PARALLEL_LEVEL:+-j "$CMAKE_BUILD_PARALLEL_LEVEL"} \
        quenlix quenlix-relay quenlix-keepalive |
        grep -v -e '^ninja: no work to do\.$' -e '^ninja: Entering directory' \
            -e 'Re-checking globbed directories\.\.\.$' >&2
    built=${PIPESTATUS[0]}
    set -e
    [ "$built" -eq 0 ] || { echo "run.sh: the build failed" >&2; exit 1; }
fi

if [ "$own_run" = 0 ]; then
    exec "$build/app/quenlix" "$@"
fi

if [ "$as_sudo_user" = 1 ]; then
    user_home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
    user_run_dir=${QX_RUN_DIR:-$build/run-$SUDO_UID}
    mkdir -p "$user_run_dir"
    chown "$SUDO_UID:$SUDO_GID" "$user_run_dir"
    echo "run.sh: started through sudo: the run goes on as user ${SUDO_USER:-$SUDO_UID}" >&2
    args=("--$mode")
    [ "$mode" = run ] && args=()
    [ "$mode" = connect ] && args+=("$target")
    exec setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups \
        env HOME="$user_home" USER="${SUDO_USER:-}" LOGNAME="${SUDO_USER:-}" \
        QX_RUN_DIR="$user_run_dir" QX_RUN_SKIP_BUILD=1 QX_BUILD_DIR="$build" \
        bash "./$program" "${args[@]}"
fi

quenlix=$(cd "$build/app" && pwd)/quenlix
prefix=${QX_RUN_PREFIX:-qxrun}
state="$run_dir/relay-state"
unset QX_PREFIX

# Everything this run started ("pid:what"), stopped in reverse order.
started=()
first_service=""
# Per installation: its trace file and its size when the run began; the
# trays its windows start run in sessions of their own, found there.
traces=()
stop() {
    trap - INT TERM EXIT
    local i pid trace offset
    # The windows and the trays first (they leave their main loops on
    # SIGTERM), then the services, keep-alive processes and the rest.
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        pid=${started[$i]%%:*}
        [ "${started[$i]#*:}" = window ] && kill -TERM "$pid" 2>/dev/null || true
    done
    local trays=()
    for entry in "${traces[@]}"; do
        trace=${entry%:*}
        offset=${entry##*:}
        [ -f "$trace" ] || continue
        for pid in $(tail -c +"$((offset + 1))" "$trace" | grep -o 'started --tray as [0-9]*' |
            grep -o '[0-9]*$' | sort -u); do
            # Only a tray of this program that still runs.
            if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$quenlix" ]; then
                kill -TERM "$pid" 2>/dev/null || true
                trays+=("$pid")
            fi
        done
    done
    # Not children of this script: looked at until they are gone (their
    # display must outlive them).
    for _ in $(seq 50); do
        local left=0
        for pid in "${trays[@]}"; do
            kill -0 "$pid" 2>/dev/null && left=1
        done
        [ "$left" = 0 ] && break
        sleep 0.1
    done
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        pid=${started[$i]%%:*}
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$run_dir/run.pid" "$run_dir/connect.pid"
}
# A requested stop is a clean end: exit code 0, whichever signal asked.
trap 'stop; echo "run.sh: stopped"; exit 0' INT TERM
trap stop EXIT

start_relay() {
    local output="$run_dir/relay-output.txt"
    local relay_trace="$run_dir/relay-trace.txt"
    rm -f "$state/port"
    # The children do not hold the run's lock: it ends with this script.
    # Without --discovery-key the relay hands out no discovery key.
    "$build/relay/quenlix-relay" --listen 127.0.0.1:0 --state "$state" >"$output" \
        2>"$relay_trace" 9>&- &
    local pid=$!
    started+=("$pid:relay")
    for _ in $(seq 100); do
        [ -s "$state/port" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "run.sh: quenlix-relay did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$state/port" ] || { echo "run.sh: quenlix-relay reported no port" >&2; exit 1; }
    echo "run.sh: quenlix-relay listens on 127.0.0.1:$(cat "$state/port") (state in $state, trace in $relay_trace)"
}

# start_installation PREFIX [DISPLAY [PASSWORD]]: the service of PREFIX on
# the run's relay, discovery off, online; its client ID in $client_id.
start_installation() {
    local p=$1 display=${2:-} password=${3:-}
    local data_folder="$HOME/.quenlix_$p"
    local conf="$data_folder/service.conf"
    mkdir -p "$data_folder"
    touch "$conf"
    # The relay's client settings (boot address, a direct method for its
    # port, its CA), discovery off and incoming sessions allowed (a fresh
    # installation refuses every logon); other lines stay as they are.
    grep -vE '^qx\.vexnet\.(boot_addrs|conn_methods|ca_certs)=|^qx\.discovery\.enabled=|^qx\.security\.login_enabled=' \
        "$conf" >"$conf.new" || true
    cat "$state/client.conf" >>"$conf.new"
    printf '%s\n' qx.discovery.enabled=false qx.security.login_enabled=true >>"$conf.new"
    mv "$conf.new" "$conf"
    # The service reads its access password when it starts.
    if [ -n "$password" ]; then
        printf '%s\n' "$password" | QX_PREFIX=$p "$quenlix" --set-password >/dev/null ||
            { echo "run.sh: the password of \"$p\" could not be set" >&2; exit 1; }
    fi
    local trace="$data_folder/quenlix_$p.trace"
    traces+=("$trace:$(stat -c %s "$trace" 2>/dev/null || echo 0)")
    echo "run.sh: installation \"$p\": settings in $conf, trace in $trace"

    # Until a window or a tray registers, a keep-alive process plays their
    # part: alone, a local service ends at once.
    local out="$run_dir/keepalive-$p.txt"
    QX_PREFIX=$p "$build/app/quenlix-keepalive" >"$out" 2>"$run_dir/keepalive-$p-trace.txt" 9>&- &
    local keepalive=$!
    started+=("$keepalive:keepalive")
    for _ in $(seq 100); do
        grep -q '^registered$' "$out" 2>/dev/null && break
        kill -0 "$keepalive" 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^registered$' "$out" 2>/dev/null ||
        { echo "run.sh: quenlix-keepalive did not register" >&2; exit 1; }

    # The service's backends show the desktop of the display it is given.
    if [ -n "$display" ]; then
        QX_PREFIX=$p DISPLAY=$display "$quenlix" --local-service 9>&- &
    else
        (unset DISPLAY && QX_PREFIX=$p exec "$quenlix" --local-service 9>&-) &
    fi
    local service=$!
    started+=("$service:service")
    [ -n "$first_service" ] || first_service=$service
    local status=""
    for _ in $(seq 150); do
        status=$(QX_PREFIX=$p "$quenlix" --get-status 2>/dev/null || true)
        [ "${status%% *}" = "2" ] && break
        kill -0 "$service" 2>/dev/null || break
        sleep 0.1
    done
    if [ "${status%% *}" != "2" ]; then
        echo "run.sh: the service of \"$p\" is not online at the local relay (state ${status:-unknown})" >&2
        exit 1
    fi
    client_id=$(QX_PREFIX=$p "$quenlix" --get-id)
}

# open_window PREFIX [ADDRESS]: the installation's main window on
# $DISPLAY, connecting to ADDRESS; it starts the tray of the session.
open_window() {
    local p=$1 address=${2:-}
    QX_PREFIX=$p "$quenlix" --frontend ${address:+"$address"} 9>&- &
    started+=("$!:window")
}

# A desktop of its own for the demo's second installation: Xvfb on a free
# display, a window manager and a terminal.
start_desktop() {
    local fifo="$run_dir/xvfb-display"
    rm -f "$fifo"
    mkfifo "$fifo"
    # Sessions of their own: Ctrl-C must not end the display before the
    # processes on it have ended; the stop ends them last.
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 9>&- >/dev/null 2>&1 &
    started+=("$!:desktop")
    read -r -t 10 number <"$fifo" || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
    rm -f "$fifo"
    desktop=":$number"
    DISPLAY=$desktop setsid openbox 9>&- >/dev/null 2>&1 &
    started+=("$!:desktop")
    DISPLAY=$desktop setsid xterm -geometry 100x30+40+40 -title "demo desktop" 9>&- >/dev/null 2>&1 &
    started+=("$!:desktop")
    echo "run.sh: the demo's desktop is the virtual display $desktop (openbox, xterm)"
}

windows=1
if [ -z "${DISPLAY:-}" ]; then
    windows=0
elif [ "$(id -u)" -eq 0 ]; then
    windows=0
    echo "run.sh: windows never run as root; the service runs without one. To see the" \
        "program, run from an ordinary user's shell in the desktop session:" \
        "cd $PWD && sudo ./run.sh${target:+ --connect $target}$([ "$mode" = demo ] && echo " --demo")" \
        "(it builds as root and runs as that user)"
fi
[ "$mode" = run ] || [ "$windows" = 1 ] ||
    { echo "run.sh: --$mode opens a window: run it as an ordinary user with DISPLAY set" >&2; exit 1; }

case "$mode" in
run | demo)
    start_relay
    # With a window, incoming sessions show this display's desktop.
    start_installation "$prefix" "$([ "$windows" = 1 ] && echo "$DISPLAY")"
    own_id=$client_id
    echo "run.sh: the service of \"$prefix\" is online at the local relay, client ID $own_id"
    echo "run.sh: to connect to it from another installation: ./run.sh --connect $own_id"
    if [ "$mode" = demo ]; then
        start_desktop
        password="Demo-$(head -c 64 /dev/urandom | tr -dc 'a-zA-Z0-9' | head -c 10)-7"
        start_installation "${prefix}b" "$desktop" "$password"
        demo_id=$client_id
        echo "run.sh: the demo installation \"${prefix}b\" (client ID $demo_id) shows $desktop;" \
            "its password: $password"
        open_window "$prefix" "$demo_id"
        echo "run.sh: the main window on $DISPLAY connects to $demo_id: type the password there"
    elif [ "$windows" = 1 ]; then
        open_window "$prefix"
        echo "run.sh: the main window is open on $DISPLAY"
    fi
    echo "run.sh: Ctrl-C stops everything this run started"
    ;;
connect)
    [ -s "$state/client.conf" ] && [ -s "$state/port" ] ||
        { echo "run.sh: no ./run.sh is running with $run_dir: start one first" >&2; exit 1; }
    start_installation "${prefix}c" "$DISPLAY"
    echo "run.sh: installation \"${prefix}c\" (client ID $client_id) is online; its window connects to $target"
    open_window "${prefix}c" "$target"
    echo "run.sh: Ctrl-C stops this installation"
    ;;
esac
# Until Ctrl-C, or until the first installation's service ends.
wait "$first_service" || true
