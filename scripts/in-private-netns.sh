#!/usr/bin/env bash
# Runs CMD... in a network namespace of its own in which only the loopback
# interface is up, so that nothing it starts can send beyond this machine
# (multicast announcements, broadcasts, connections to real hosts). Local
# sockets (X servers, D-Bus, PulseAudio) and files are shared as before,
# and tests that make namespaces of their own still make them inside this
# one.
#
# Needs root, as in CI. Another user is warned and CMD runs as it is: a
# user namespace would give the namespace to that user only by mapping
# uids, and the GUI tests switch to uid 65534.
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 CMD [ARG...]" >&2
    exit 2
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "in-private-netns: not root: running without a private network namespace;" \
        "what the tests start can reach the machine's networks" >&2
    exec "$@"
fi

# unshare execs the shell inside the new namespace; the shell brings the
# loopback up and replaces itself with CMD, so CMD's exit status is ours.
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' in-private-netns "$@"
