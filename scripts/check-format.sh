#!/usr/bin/env bash
# Fails when a tracked .h/.cpp file is not in the layout of .clang-format,
# naming each file that is off. To mend them: clang-format-14 -i FILE...
# A table that reads better aligned by hand sits between
# "// clang-format off" and "// clang-format on".
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format-14 >/dev/null; then
    echo "clang-format-14 is missing (scripts/bootstrap.sh installs it)" >&2
    exit 1
fi

# Batches of files in parallel; each batch names its files that are off,
# one line per write, so that the batches' lines do not mix.
off=$(git ls-files -z -- '*.h' '*.cpp' |
    xargs -0 -r -n 32 -P "$(nproc)" sh -c '
        clang-format-14 --dry-run -Werror "$@" 2>&1 >/dev/null |
            grep --line-buffered -oE "^[^ :]+:[0-9]+:[0-9]+: error" |
            cut -d: -f1 | uniq' sh | sort -u)
if [ -n "$off" ]; then
    printf 'not formatted: %s\n' $off >&2
    echo "mend with: clang-format-14 -i FILE..." >&2
    exit 1
fi
