#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo).
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    juce-modules-source libcurl4-gnutls-dev
    libgtest-dev libgmock-dev nlohmann-json3-dev
    xvfb xauth xdotool x11-utils imagemagick
    openssl ca-certificates python3 util-linux mount binutils locales
    srecord clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

asRoot=()
[ "$(id -u)" -eq 0 ] || asRoot=(sudo)
"${asRoot[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${asRoot[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
