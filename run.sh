#!/usr/bin/env bash
# Installs what is missing, builds (RelWithDebInfo) and runs quenlix.
# Arguments go to quenlix; without any it runs the portable service
# (--local-service) until Ctrl-C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh

build=${QX_BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQX_TESTS=OFF -DQX_BENCH=OFF >/dev/null
cmake --build "$build" --target quenlix

if [ $# -eq 0 ]; then
    set -- --local-service
fi
exec "$build/app/quenlix" "$@"
