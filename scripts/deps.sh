#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

packages=(
    g++ cmake ninja-build pkgconf git
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
    libtinyxml2-dev nettle-dev nlohmann-json3-dev libcli11-dev
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-apps imagemagick fonts-dejavu-core
    iproute2 util-linux procps
    dpkg-dev fakeroot file lintian help2man
    appstream desktop-file-utils bash-completion
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
