#!/usr/bin/env bash
# Installs what is missing, builds everything (Debug, ASan+UBSan) and runs
# every test. Extra arguments go to ctest (e.g. -R fiber).
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/bootstrap.sh

build=${QX_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON >/dev/null
cmake --build "$build"

# Death tests abort on purpose: no core files.
ulimit -c 0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_abort=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
