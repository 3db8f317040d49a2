#!/usr/bin/env bash
# Configures and builds one build tree.
# usage: scripts/build.sh [--build-dir DIR] [--sanitize LIST] [--no-gui] [--bench] [--fuzz] [--debug]
#                         [--release] [--werror-flow] [--target NAME]...
# --release builds with -O3 (CMake's Release); --werror-flow keeps GCC's flow-analysis warnings errors
# in such optimised builds too (CI does; see cmake/ProjectOptions.cmake). --target builds only that
# target and what it needs (repeatable); without it everything is built, the tests included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build"
args=()
compiler=()
targets=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build-dir) build_dir="$(realpath -m "$2")"; shift ;;
        --sanitize) args+=("-DOSTRAKEL_SANITIZE=$2"); shift ;;
        --no-gui) args+=("-DOSTRAKEL_GUI=OFF") ;;
        --bench) args+=("-DOSTRAKEL_BENCH=ON" "-DCMAKE_BUILD_TYPE=RelWithDebInfo") ;;
        --fuzz) args+=("-DOSTRAKEL_FUZZ=ON" "-DOSTRAKEL_GUI=OFF" "-DOSTRAKEL_TESTS=OFF"
                      "-DOSTRAKEL_SANITIZE=address,undefined")
                compiler=("-DCMAKE_C_COMPILER=clang" "-DCMAKE_CXX_COMPILER=clang++") ;;
        --debug) args+=("-DCMAKE_BUILD_TYPE=Debug") ;;
        --release) args+=("-DCMAKE_BUILD_TYPE=Release") ;;
        --werror-flow) args+=("-DOSTRAKEL_WERROR_FLOW=ON") ;;
        --target) targets+=(--target "$2"); shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
# Qt is on unless --no-gui says otherwise, also in a tree configured before without it.
[[ " ${args[*]-} " == *" -DOSTRAKEL_GUI=OFF "* ]] || args+=("-DOSTRAKEL_GUI=ON")
jobs="${OSTRAKEL_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build_dir" -G Ninja "${compiler[@]}" "${args[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
