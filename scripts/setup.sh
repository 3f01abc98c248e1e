#!/bin/sh
# Installs every Debian package that building, testing and running Tabulon Converter needs.
# Idempotent and non-interactive: does nothing when everything is present.
#
#   scripts/setup.sh --upgrade   (CI) also brings these packages, installed before or not,
#                                up to their current Debian 12 versions, as a fresh machine
#                                gets them; nothing else on the machine is upgraded.
set -eu

upgrade=false
case "${1:-}" in
    "") ;;
    --upgrade) upgrade=true ;;
    *) echo "usage: $0 [--upgrade]" >&2; exit 2 ;;
esac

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

if [ -z "$missing" ] && [ "$upgrade" = false ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if [ -n "$missing" ]; then
        echo "setup: missing packages:$missing" >&2
        echo "setup: run this script as root to install them" >&2
    else
        echo "setup: run this script as root to upgrade the packages" >&2
    fi
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
if [ -n "$missing" ]; then
    echo "setup: installing:$missing"
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi
if [ "$upgrade" = true ]; then
    echo "setup: bringing the packages up to their current versions"
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends --only-upgrade $PACKAGES
    # shellcheck disable=SC2086
    dpkg-query -W -f='setup: ${Package} ${Version}\n' $PACKAGES
fi
