#!/bin/sh
# Configures and builds the project. BUILD_DIR (default: build) and
# CMAKE_ARGS (extra cmake arguments) may be set by the caller.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$here/build"}
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086
cmake -S "$here" -B "$build_dir" ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"
