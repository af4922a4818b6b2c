#!/usr/bin/env bash
# Installs what is missing, checks the layering and the layout
# (clang-format), builds everything (Debug, ASan+UBSan, warnings as
# errors, clang) with the fuzz targets in the same tree, and runs every
# test and each fuzz target over its kept inputs. Extra arguments go to
# the tests' ctest (e.g. -R fiber).
set -euo pipefail
cd "$(dirname "$0")"

# Phase markers: scripts/ci-budget.sh reads them to time each phase.
phase() { echo "test.sh: phase $1 $(date +%s)"; }

phase bootstrap
bash scripts/bootstrap.sh
phase checks
bash scripts/check-layers.sh
bash scripts/check-format.sh
bash scripts/check-void-send.sh
bash scripts/check-docs.sh

# One tree, compiled once with clang: the tests and the fuzz targets
# (their libraries carry the fuzzer's coverage hooks) share every object.
build=${QX_BUILD_DIR:-build/test}
phase configure
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_FUZZ=ON -DQX_UNITY=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
# The includes against the link lists CMake just resolved.
bash scripts/check-links.sh "$build/layer_links.txt"
phase build
cmake --build "$build"

# Death tests abort on purpose: no core files.
ulimit -c 0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_abort=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
phase tests
# Most tests wait for other processes (services, Xvfb, a relay): twice
# as many run as there are cores. The CPU-heavy ones (label "cpu") take
# two slots each, so they alone never outnumber the cores.
bash scripts/in-private-netns.sh ctest --test-dir "$build" --output-on-failure \
    -j"$((2 * $(nproc)))" "$@" || status=$?
phase end
if [ "$status" -ne 0 ]; then
    # A CI log may keep only its end: each failed test's failure lines
    # again, last.
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $0; n = 0; delete buf }
         { buf[++n] = $0 }
         /^Test Failed\./ {
             print "=== " name; shown = 0
             for (i = 1; i <= n && shown < 40; ++i)
                 if (buf[i] ~ /(: Failure|ERROR|CRITICAL|runtime error|Death test|Expected|Which is|Actual|Value of|Assertion|terminate called|X Window System error)/) {
                     for (j = i; j <= n && j < i + 8 && shown < 40; ++j) { print buf[j]; ++shown }
                     i = j - 1
                 }
             # An abort that printed none of those: its last lines.
             if (shown == 0)
                 for (i = (n > 25 ? n - 25 : 1); i <= n; ++i) print buf[i]
         }' "$build/Testing/Temporary/LastTest.log" || true
    exit "$status"
fi
