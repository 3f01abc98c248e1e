#!/bin/sh
# Installs what is missing, builds, and starts the application.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build_dir=${BUILD_DIR:-"$here/build"}
exec "$build_dir/app/tabulon-converter" "$@"
