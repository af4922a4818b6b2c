#!/usr/bin/env bash
# ./run.sh as a newcomer meets it, with the programs of a build folder
# (argument 1), a private HOME and prefix, and a run folder of its own:
#  - --help explains run.sh itself and starts nothing;
#  - the first run brings the service online at its relay, with its files
#    below HOME (never the account's real home);
#  - a second run while the first goes on refuses, names the first run's
#    pid and touches nothing;
#  - Ctrl-C (SIGINT to the run's process group) stops everything with exit
#    code 0 and leaves no shared object of the prefix behind;
#  - --demo as an ordinary user with a display (its own Xvfb) connects the
#    main window to a second installation on a desktop of its own, which
#    asks for the password it prints; Ctrl-C leaves nothing of either.
set -euo pipefail
set -m  # each background run gets a process group, as in a terminal

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_sh_test.sh BUILD_DIR}" && pwd)
tmp=$(mktemp -d /tmp/qx_run_sh_XXXXXX)
prefix=qxr$$
real_home=$(getent passwd "$(id -u)" | cut -d: -f6)
first=""

show() {
    for f in "$tmp"/*.out "$tmp"/*.err "$tmp"/run/*.txt "$tmp"/home/.quenlix_"$prefix"/*.trace \
        "$tmp"/demo-home/.quenlix_"$prefix"*/*.trace; do
        [ -f "$f" ] && { echo "=== $f"; tail -n 60 "$f"; }
    done
}
fail() {
    echo "FAIL: $*" >&2
    show >&2
    exit 1
}
cleanup() {
    if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then
        kill -TERM -- "-$first" 2>/dev/null || true
        wait "$first" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# Up to `$1` tenths of a second for the command that follows to succeed.
eventually() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The prefix's shared objects: segments in /dev/shm, FIFOs in /tmp.
objects() {
    find /dev/shm /tmp -maxdepth 1 -name "${prefix}_*" 2>/dev/null | sort
}

export HOME="$tmp/home" QX_BUILD_DIR="$build" QX_RUN_DIR="$tmp/run" QX_RUN_PREFIX="$prefix"
export QX_RUN_SKIP_BUILD=1
unset QX_PREFIX DISPLAY  # the headless run; the windows have tests of their own
mkdir -p "$HOME"

# --help: what run.sh does, nothing started.
bash "$source_dir/run.sh" --help >"$tmp/help.out" 2>&1 || fail "--help exited $?"
grep -q '^usage: ./run.sh' "$tmp/help.out" || fail "--help shows no usage"
grep -q 'QX_RUN_PREFIX' "$tmp/help.out" || fail "--help names no environment variable"
grep -q 'Ctrl-C' "$tmp/help.out" || fail "--help says not how to stop"
[ ! -e "$tmp/run" ] || fail "--help made the run folder"
[ -z "$(objects)" ] || fail "objects of the prefix exist before the run: $(objects)"

# The first run, until its service is online.
bash "$source_dir/run.sh" >"$tmp/first.out" 2>"$tmp/first.err" &
first=$!
online() { grep -q 'online at the local relay, client ID [1-9]' "$tmp/first.out"; }
eventually 1200 online || fail "the first run did not come online"
conf="$HOME/.quenlix_$prefix/service.conf"
[ -s "$conf" ] || fail "the settings are not below HOME"
[ ! -e "$real_home/.quenlix_$prefix" ] || fail "the run wrote into the real home"
[ -n "$(objects)" ] || fail "no shared object of the prefix while it runs"

# A second run at the same time: refused, naming the first, harmless.
conf_before=$(md5sum <"$conf")
trace_before=$(stat -c %s "$tmp/run/relay-trace.txt")
code=0
bash "$source_dir/run.sh" >"$tmp/second.out" 2>"$tmp/second.err" || code=$?
[ "$code" -ne 0 ] || fail "the second run exited 0"
grep -q "pid $first" "$tmp/second.err" || fail "the second run does not name pid $first"
[ ! -s "$tmp/second.out" ] || fail "the second run printed: $(cat "$tmp/second.out")"
[ "$(md5sum <"$conf")" = "$conf_before" ] || fail "the second run changed $conf"
[ "$(stat -c %s "$tmp/run/relay-trace.txt")" -ge "$trace_before" ] ||
    fail "the second run truncated the relay's trace"
kill -0 "$first" 2>/dev/null || fail "the first run ended"

# Ctrl-C: the whole process group of the run gets SIGINT; it ends with
# code 0 and none of the objects that `$2` lists is left.
ctrl_c() {
    local what=$1 list=$2 code=0
    kill -INT -- "-$first"
    wait "$first" || code=$?
    first=""
    [ "$code" -eq 0 ] || fail "a stop of $what by Ctrl-C exited $code"
    none_left() { [ -z "$($list)" ]; }
    eventually 100 none_left || fail "objects left after $what: $($list)"
}
ctrl_c "the run" objects
trace="$HOME/.quenlix_$prefix/quenlix_$prefix.trace"
! grep -q 'did not end on the quit request\|cut short' "$trace" ||
    fail "the service's stop was not clean"
# --demo as a person with a display: a second installation on a desktop of
# its own, the first one's window connected to it (B asks for its
# password), and Ctrl-C ends it all, leaving nothing of either prefix.
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "run.sh: 4 checks passed (--demo skipped: no Xvfb or openbox)"
    exit 0
fi
user=()
[ "$(id -u)" -eq 0 ] && user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
chmod 0755 "$tmp"
demo_home="$tmp/demo-home"
mkdir -p "$tmp/demo-run" "$demo_home" && chmod 0777 "$tmp/demo-run" "$demo_home"
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
viewer_x=$!
read -r -t 20 number <"$tmp/display" || fail "Xvfb did not start"
objects_of() {
    find /dev/shm /tmp -maxdepth 1 \( -name "${prefix}_*" -o -name "${prefix}b_*" \) 2>/dev/null | sort
}
"${user[@]}" env -i HOME="$demo_home" PATH=/usr/bin:/bin DISPLAY=":$number" NO_AT_BRIDGE=1 \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" QX_BUILD_DIR="$build" QX_RUN_SKIP_BUILD=1 \
    QX_RUN_DIR="$tmp/demo-run" QX_RUN_PREFIX="$prefix" \
    bash "$source_dir/run.sh" --demo >"$tmp/demo.out" 2>"$tmp/demo.err" &
first=$!
connected() { grep -q 'the main window on :[0-9]* connects to [1-9]' "$tmp/demo.out"; }
eventually 1200 connected || fail "the demo's window did not connect"
asked() { grep -q 'dialog qx.dlg.passwd.title' "$demo_home/.quenlix_$prefix/quenlix_$prefix.trace"; }
eventually 600 asked || fail "the demo installation asked for no password"
grep -q "its password: " "$tmp/demo.out" || fail "the demo's password is not shown"
ctrl_c "the demo" objects_of
kill "$viewer_x" 2>/dev/null || true
wait "$viewer_x" 2>/dev/null || true
echo "run.sh: 5 checks passed"
