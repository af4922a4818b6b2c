#!/usr/bin/env bash
# Installs every package the build and the tests need. Idempotent: when all
# are present it returns at once without touching apt.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    libssl-dev zlib1g-dev libxxhash-dev libglib2.0-dev libglib2.0-bin
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev lld llvm
    valgrind
    xvfb xauth x11-utils x11-xkb-utils xkb-data
    libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev
    libxtst-dev libxinerama-dev libxi-dev libxss-dev libxkbfile-dev
    libx11-xcb-dev libxcb1-dev libxcb-shm0-dev libxkbcommon-dev
    libvpx-dev libpng-dev libgtk-3-dev libepoxy-dev fonts-dejavu-core fonts-dejavu-extra clang-format-14
    libgl-dev libgl1-mesa-dri libglx-mesa0 libgles2
    libgdk-pixbuf-2.0-dev librsvg2-common xfonts-base xfonts-75dpi
    tinyproxy libqrcodegen-dev libdbus-1-dev dbus-daemon iproute2 nftables
    zbar-tools xclip trayer iputils-ping xterm xcompmgr shared-mime-info adwaita-icon-theme
    libpulse-dev pulseaudio pulseaudio-utils libopus-dev desktop-file-utils
    mate-backgrounds
    openbox tesseract-ocr tesseract-ocr-eng
)

# One query for all of them (one per package took seconds); a package
# dpkg has never heard of is left out of its answer.
declare -A installed=()
while read -r name status; do
    if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "bootstrap: installing ${missing[*]} (apt-get; this takes a while)" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
