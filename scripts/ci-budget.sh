#!/usr/bin/env bash
# Measures what a CI run costs on a small machine: runs ./test.sh in a
# fresh clone of this checkout's HEAD (commit first: the working tree's
# changes are not in it), pinned to two CPUs, then prints the wall time of
# each phase and the compiler cache's hit rate.
#
#   scripts/ci-budget.sh [--cold] [--fresh-root] [--cpus LIST] [--keep]
#                        [-- ctest arguments for test.sh]
#
#   --cold        an empty compiler cache of its own (default: the user's
#                 warm one, as a later CI run on the same machine has)
#   --fresh-root  inside a fresh minimal Debian bookworm root (debootstrap,
#                 installed on demand), so that a package scripts/bootstrap.sh
#                 forgets shows as a failure; needs root
#   --cpus LIST   the CPUs for taskset (default 0,1)
#   --keep        keep the clone, the root and a cold cache afterwards
#
# The work folder is under ${QX_BUDGET_DIR:-/var/tmp}; its test.log holds
# everything test.sh printed, summary.txt the figures. Exits with
# test.sh's status.
set -euo pipefail

top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cold=0
fresh_root=0
cpus=0,1
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --cold) cold=1 ;;
        --fresh-root) fresh_root=1 ;;
        --cpus) cpus=$2; shift ;;
        --keep) keep=1 ;;
        --) shift; break ;;
        *) echo "ci-budget: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

work=$(mktemp -d "${QX_BUDGET_DIR:-/var/tmp}/qx-ci-budget.XXXXXX")
log=$work/test.log
stats_log=$work/ccache-stats.log
echo "ci-budget: work folder $work, log $log"

root=""
cleanup() {
    # The logs stay; the clone, the root and a cold cache are gigabytes.
    if [ "$keep" -eq 0 ]; then
        rm -rf --one-file-system "$work/src" "$work/root" "$work/ccache"
    else
        echo "ci-budget: kept $work"
    fi
}
trap cleanup EXIT

# The mirror debootstrap and the root's apt use: the host's own, read from
# its enabled sources (deb822 .sources files and one-line .list files).
host_mirror() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" { for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /\]$/) { u = $i; s = $(i + 1); break }
                           if (s == "bookworm") { print u; exit } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() { if (suites ~ /(^| )bookworm( |$)/ && uris != "") { split(uris, u, " "); print u[1]; exit } uris = ""; suites = "" }
             /^[ \t]*$/ { flush(); next }
             /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
             /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
             END { flush() }' "$f"
    done
}

now() { date +%s; }
phase_lines=()
t_clone=$(now)

if [ "$fresh_root" -eq 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "ci-budget: --fresh-root needs root (debootstrap, chroot, mounts)" >&2
        exit 2
    fi
    if ! command -v debootstrap >/dev/null; then
        echo "ci-budget: installing debootstrap" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    fi
    mirror=$(host_mirror | head -n 1)
    if [ -z "$mirror" ]; then
        echo "ci-budget: no bookworm mirror in /etc/apt/sources.list*" >&2
        exit 2
    fi
    root=$work/root
    t_root=$(now)
    echo "ci-budget: debootstrap --variant=minbase bookworm from $mirror" >&2
    taskset -c "$cpus" debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
        tail -n 30 "$work/debootstrap.log" >&2
        exit 1
    }
    phase_lines+=("root $(($(now) - t_root))")
    # The host's sources, keys and apt settings (proxies, snapshot dates),
    # so the root installs from the same place as the host.
    rm -f "$root"/etc/apt/sources.list
    cp -a /etc/apt/sources.list* "$root"/etc/apt/ 2>/dev/null || true
    for d in trusted.gpg.d keyrings; do
        if [ -d /etc/apt/$d ]; then cp -a /etc/apt/$d/. "$root/etc/apt/$d/"; fi
    done
    if [ -f /etc/apt/apt.conf ]; then cp -a /etc/apt/apt.conf "$root"/etc/apt/; fi
    for f in /etc/apt/apt.conf.d/*; do
        if grep -q -i '^[^/#]*Acquire' "$f"; then cp -a "$f" "$root"/etc/apt/apt.conf.d/; fi
    done
    cp -L /etc/resolv.conf "$root"/etc/resolv.conf
    cp /etc/hosts "$root"/etc/hosts
    src=$root/src
    t_clone=$(now)
else
    src=$work/src
fi

git clone -q "$top" "$src"
phase_lines+=("clone $(($(now) - t_clone))")

if [ "$cold" -eq 1 ]; then
    cache_dir=$work/ccache
    mkdir -p "$cache_dir"
else
    cache_dir=$(ccache -k cache_dir)
fi

status=0
if [ "$fresh_root" -eq 1 ]; then
    mkdir -p "$root/ccache"
    # What CI keeps of the machine's environment: the locale (ccache hashes
    # it, so without it nothing of the warm cache serves) and the proxies.
    passed=()
    for v in LANG LC_ALL LC_CTYPE LC_MESSAGES TZ http_proxy https_proxy no_proxy; do
        if [ -n "${!v:-}" ]; then passed+=("$v=${!v}"); fi
    done
    # A mount namespace of its own: every mount goes when the run ends.
    # The root is bound onto itself so that / inside is a mount point
    # (`ip netns exec` and `ip -n` remount it as a slave).
    taskset -c "$cpus" unshare --mount --propagation private bash -euc '
        root=$1 cache=$2; shift 2
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        mount --bind "$cache" "$root/ccache"
        exec chroot "$root" "$@"' ci-budget "$root" "$cache_dir" \
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root CI=true CCACHE_DIR=/ccache CCACHE_STATSLOG=/ccache-stats.log \
        "${passed[@]}" \
        bash -c 'cd /src && exec ./test.sh "$@"' test.sh "$@" </dev/null 2>&1 | tee "$log" || status=$?
    stats_log=$root/ccache-stats.log
else
    (cd "$src" && CI=true CCACHE_DIR=$cache_dir CCACHE_STATSLOG=$stats_log \
        taskset -c "$cpus" ./test.sh "$@") </dev/null 2>&1 | tee "$log" || status=$?
fi

# Wall time of each of test.sh's phases: from its marker to the next one.
summary() {
    echo "ci-budget: cpus $cpus, ccache $([ "$cold" -eq 1 ] && echo cold || echo warm)," \
        "root $([ "$fresh_root" -eq 1 ] && echo "fresh bookworm minbase" || echo host), test.sh exit $status"
    local line
    for line in "${phase_lines[@]}"; do
        printf 'ci-budget: phase %-12s %6d s\n' ${line}
    done
    awk '/^test.sh: phase / { if (name != "") printf "ci-budget: phase %-12s %6d s\n", name, $4 - t
                                if (name == "") first = $4
                                name = $3; t = $4; last = $4 }
         END { if (name != "end" && name != "") printf "ci-budget: phase %-12s (did not end)\n", name
               if (first != "") printf "ci-budget: test.sh wall    %6d s\n", last - first }' "$log"
    # The fuzz targets over their kept inputs run among the tests; their
    # share is the sum of those tests' own times.
    awk '/ Test +#[0-9]+: / { for (i = 1; i <= NF; ++i) if ($i == "sec") { s = $(i - 1); all += s
                                   if ($0 ~ /_(regressions|smoke) /) fuzz += s } }
         END { if (all > 0) printf "ci-budget: test times added up %d s, of them fuzz regressions and smoke runs %d s\n", all, fuzz }' "$log"
    if [ -s "$stats_log" ]; then
        echo "ci-budget: ccache, this run's compilations:"
        CCACHE_STATSLOG=$stats_log ccache --show-log-stats | grep -E '^ *(Cacheable|Hits|Misses|Uncacheable)' | sed 's/^/ci-budget:   /'
    fi
    if [ "$cold" -eq 1 ]; then
        CCACHE_DIR=$cache_dir ccache -s | sed 's/^/ci-budget:   /'
    fi
}
summary | tee "$work/summary.txt"
exit "$status"
