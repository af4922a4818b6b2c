#!/usr/bin/env bash
# Installs what is missing, builds (RelWithDebInfo) and runs quenlix.
# Arguments go to quenlix as they are (except --help, which explains this
# script). Without any it starts a local relay (quenlix-relay), a
# registered keep-alive process of the installation (quenlix-keepalive: a
# local service alone in its namespace ends at once) and the portable
# service (--local-service) under a prefix of the run's own whose settings
# point at that relay, until Ctrl-C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")"

build=${QX_BUILD_DIR:-build/run}
run_dir=${QX_RUN_DIR:-$build}

usage() {
    cat <<EOF
usage: ./run.sh [--help | quenlix options...]

Without options: installs the missing build dependencies (apt), builds
quenlix, quenlix-relay and quenlix-keepalive in $build, then starts
  - quenlix-relay on 127.0.0.1 (any free port; state in $run_dir/relay-state),
  - quenlix-keepalive (a registered process, so the service does not end alone),
  - quenlix --local-service under the prefix "\${QX_RUN_PREFIX:-qxrun}", its
    settings in \$HOME/.quenlix_<prefix>/service.conf pointed at that relay,
and shows the service's client ID once it is online. Ctrl-C (or SIGTERM to
this script) stops the service, the keep-alive process and the relay; the
exit code is then 0. One run at a time uses $run_dir: a second one says
which process holds it and exits 1 without touching anything.

With options: builds, then runs "quenlix <options>" (no relay), e.g.
  ./run.sh --version     ./run.sh --get-id

Environment:
  HOME            where the run's data folder lies (\$HOME/.quenlix_<prefix>)
  QX_RUN_PREFIX   the installation prefix of the run (default qxrun)
  QX_BUILD_DIR    the build folder (default build/run)
  QX_RUN_DIR      the folder of the relay state, traces and lock (default
                  the build folder)
  QX_RUN_SKIP_BUILD=1  use the programs already built in QX_BUILD_DIR
  CMAKE_BUILD_PARALLEL_LEVEL  build jobs at once (default: ninja's own)
EOF
}

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    usage
    exit 0
fi

# One run at a time per run folder: a second relay on the same state, or
# rewritten settings, would break the run that is going on.
if [ $# -eq 0 ]; then
    mkdir -p "$run_dir"
    exec 9>>"$run_dir/run.lock"
    if ! flock -n 9; then
        holder=$(cat "$run_dir/run.pid" 2>/dev/null || true)
        echo "run.sh: another ./run.sh (pid ${holder:-unknown}) is running with $run_dir;" \
            "stop it first (Ctrl-C there, or kill ${holder:-<pid>})" >&2
        exit 1
    fi
    echo $$ >"$run_dir/run.pid"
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

if [ $# -gt 0 ]; then
    exec "$build/app/quenlix" "$@"
fi

# The run's own prefix: its own data folder and IPC namespace, so the
# relay settings below never touch a user's own installation.
export QX_PREFIX=${QX_RUN_PREFIX:-qxrun}
state="$run_dir/relay-state"
output="$run_dir/relay-output.txt"
relay_trace="$run_dir/relay-trace.txt"
rm -f "$state/port"

relay_pid=""
service_pid=""
keepalive_pid=""
stop() {
    trap - INT TERM EXIT
    if [ -n "$service_pid" ]; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    if [ -n "$keepalive_pid" ]; then
        kill -TERM "$keepalive_pid" 2>/dev/null || true
        wait "$keepalive_pid" 2>/dev/null || true
    fi
    if [ -n "$relay_pid" ]; then
        kill -TERM "$relay_pid" 2>/dev/null || true
        wait "$relay_pid" 2>/dev/null || true
    fi
    rm -f "$run_dir/run.pid"
}
# A requested stop is a clean end: exit code 0, whichever signal asked.
trap 'stop; echo "run.sh: stopped"; exit 0' INT TERM
trap stop EXIT

# The children do not hold the run's lock: it ends with this script.
# Without --discovery-key the relay hands out no discovery key, so the
# service never announces itself by multicast on this machine's networks.
"$build/relay/quenlix-relay" --listen 127.0.0.1:0 --state "$state" >"$output" 2>"$relay_trace" 9>&- &
relay_pid=$!
for _ in $(seq 100); do
    [ -s "$state/port" ] && break
    kill -0 "$relay_pid" 2>/dev/null || { echo "run.sh: quenlix-relay did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$state/port" ] || { echo "run.sh: quenlix-relay reported no port" >&2; exit 1; }
echo "run.sh: quenlix-relay listens on 127.0.0.1:$(cat "$state/port") (state in $state, trace in $relay_trace)"

# The relay's client settings (boot address, a direct method for its port,
# its CA) go into the service configuration of the run's prefix; other
# lines there stay as they are.
data_folder="$HOME/.quenlix_$QX_PREFIX"
conf="$data_folder/service.conf"
mkdir -p "$data_folder"
touch "$conf"
grep -vE '^qx\.vexnet\.(boot_addrs|conn_methods|ca_certs)=' "$conf" >"$conf.new" || true
cat "$state/client.conf" >>"$conf.new"
mv "$conf.new" "$conf"
echo "run.sh: the service of prefix \"$QX_PREFIX\" is pointed at it through $conf"

# The GUI roles will start the service after registering themselves; until
# they do, a keep-alive process plays their part. The service starts once
# it has registered: alone, a local service ends at once.
keepalive_output="$run_dir/keepalive-output.txt"
"$build/app/quenlix-keepalive" >"$keepalive_output" 2>"$run_dir/keepalive-trace.txt" 9>&- &
keepalive_pid=$!
for _ in $(seq 100); do
    grep -q '^registered$' "$keepalive_output" 2>/dev/null && break
    kill -0 "$keepalive_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^registered$' "$keepalive_output" 2>/dev/null ||
    { echo "run.sh: quenlix-keepalive did not register" >&2; exit 1; }

"$build/app/quenlix" --local-service 9>&- &
service_pid=$!
# The service shows itself online at the relay with its client ID.
status=""
for _ in $(seq 150); do
    status=$("$build/app/quenlix" --get-status 2>/dev/null || true)
    [ "${status%% *}" = "2" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "${status%% *}" = "2" ]; then
    echo "run.sh: the service is online at the local relay, client ID $("$build/app/quenlix" --get-id)"
    echo "run.sh: Ctrl-C stops the service, the keep-alive process and the relay"
else
    echo "run.sh: the service is not online at the local relay (state ${status:-unknown})" >&2
fi
wait "$service_pid" || true
service_pid=""
