#!/bin/sh
# Fuzzes the reader and the conversion of one workbook with libFuzzer:
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# Builds the fuzz targets with clang in build-fuzz/, seeds them with the
# corpus of real workbooks and the inputs kept in fuzz/regressions/, and runs
# each target for the given time. The corpus is ../shared/corpus beside the
# repository, or the folder TABULON_CORPUS_DIR names in build-fuzz/'s CMake
# cache (cmake -B build-fuzz -DTABULON_CORPUS_DIR=DIR). The inputs the targets
# learn from stay in build-fuzz/inputs/ for the next run. An input that
# crashes, hangs, runs out of memory or breaks an expectation is saved in
# build-fuzz/findings/ and the script fails; keep it as a regression test by
# copying it into fuzz/regressions/<target>/ (package, parts or sheet_xml)
# once it is fixed. FUZZ_CMAKE_ARGS adds cmake arguments (CI: warnings as errors).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build_dir="$here/build-fuzz"
"$here/scripts/setup.sh"
CXX=clang++-14 BUILD_DIR="$build_dir" CMAKE_ARGS="-DTABULON_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo ${FUZZ_CMAKE_ARGS:-}" \
    "$here/scripts/build.sh"

corpus=$(sed -n 's/^TABULON_CORPUS_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$corpus" ] || corpus="$here/../shared/corpus"
seeds="$build_dir/seeds"
rm -rf "$seeds"
set --
if [ -d "$corpus" ]; then
    for f in "$corpus"/*.xlsx "$corpus"/*.xlsm "$corpus"/*.XLSX "$corpus"/*.XLSM; do
        [ -f "$f" ] && set -- "$@" "$f"
    done
else
    echo "fuzz: no corpus of real workbooks at $corpus; seeding from the kept inputs only"
fi
"$build_dir/fuzz/tabulon-fuzz-seeds" "$seeds" "$@"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
findings="$build_dir/findings"
mkdir -p "$findings"
status=0
for target in package parts sheet_xml; do
    inputs="$build_dir/inputs/$target"
    mkdir -p "$inputs"
    kept="$here/fuzz/regressions/$target"
    mkdir -p "$seeds/kept-$target"
    [ -d "$kept" ] && cp "$kept"/* "$seeds/kept-$target/" 2>/dev/null || true
    echo "== fuzz_$target for ${seconds}s =="
    if ! "$build_dir/fuzz/fuzz_$target" "$inputs" "$seeds/$target" "$seeds/kept-$target" \
            -dict="$here/fuzz/xlsx.dict" -max_len=300000 -timeout=20 -rss_limit_mb=2560 \
            -max_total_time="$seconds" -runs=100000000 -print_final_stats=1 \
            -artifact_prefix="$findings/${target}-" >"$build_dir/fuzz_$target.log" 2>&1; then
        status=1
        tail -n 60 "$build_dir/fuzz_$target.log"
        echo "fuzz: fuzz_$target found a fault; inputs in $findings" >&2
    else
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build_dir/fuzz_$target.log" || true
    fi
done
exit $status
