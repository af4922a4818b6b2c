#!/usr/bin/env bash
# Installs what is missing, builds (RelWithDebInfo) and runs quenlix.
# Arguments go to quenlix.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh

build=${QX_BUILD_DIR:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQX_TESTS=OFF -DQX_BENCH=OFF >/dev/null
cmake --build "$build" --target quenlix

exec "$build/app/quenlix" "$@"
