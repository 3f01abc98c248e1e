#!/bin/sh
# Installs every Debian package that building, testing and running Tabulon Converter needs.
# Idempotent and non-interactive: does nothing when everything is present.
set -eu

PACKAGES="
cmake
make
g++
clang-14
libclang-rt-14-dev
pkg-config
qt6-base-dev
qt6-tools-dev
libqt6opengl6-dev
qt6-qpa-plugins
libgl-dev
libzip-dev
libexpat1-dev
libicu-dev
liblog4cplus-dev
libgtest-dev
fonts-ipafont-gothic
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing" >&2
    echo "setup: run this script as root to install them" >&2
    exit 1
fi

echo "setup: installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
