#!/usr/bin/env bash
# Installs what is missing, builds (RelWithDebInfo) and runs quenlix.
# Arguments go to quenlix as they are. Without any it starts a local
# relay (quenlix-relay), a registered keep-alive process of the
# installation (quenlix-keepalive: a local service alone in its namespace
# ends at once) and the portable service (--local-service) under a prefix
# of the run's own whose settings point at that relay, until Ctrl-C or
# SIGTERM.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh

build=${QX_BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQX_TESTS=OFF -DQX_BENCH=OFF >/dev/null
cmake --build "$build" --target quenlix quenlix-relay quenlix-keepalive

if [ $# -gt 0 ]; then
    exec "$build/app/quenlix" "$@"
fi

# The run's own prefix: its own data folder and IPC namespace, so the
# relay settings below never touch a user's own installation.
export QX_PREFIX=${QX_RUN_PREFIX:-qxrun}
state="$build/relay-state"
output="$build/relay-output.txt"
relay_trace="$build/relay-trace.txt"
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
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

"$build/relay/quenlix-relay" --listen 127.0.0.1:0 --state "$state" >"$output" 2>"$relay_trace" &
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
# they do, a keep-alive process plays their part.
"$build/app/quenlix-keepalive" >/dev/null 2>"$build/keepalive-trace.txt" &
keepalive_pid=$!
sleep 0.2
kill -0 "$keepalive_pid" 2>/dev/null || { echo "run.sh: quenlix-keepalive did not start" >&2; exit 1; }

"$build/app/quenlix" --local-service &
service_pid=$!
# The service shows itself online at the relay with its client ID.
status=""
for _ in $(seq 150); do
    status=$("$build/app/quenlix" --get-status 2>/dev/null || true)
    [ "$status" = "2" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$status" = "2" ]; then
    echo "run.sh: the service is online at the local relay, client ID $("$build/app/quenlix" --get-id)"
else
    echo "run.sh: the service is not online at the local relay (state ${status:-unknown})" >&2
fi
wait "$service_pid" || true
service_pid=""
