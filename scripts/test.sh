#!/usr/bin/env bash
# Installs what is needed, builds and runs every test.
# usage: scripts/test.sh [--build-dir DIR] [--sanitize LIST] [--no-gui] [--release] [--werror-flow]
#                        [--debug] [--label REGEX]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build"
label=""
build_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build-dir) build_dir="$(realpath -m "$2")"; build_args+=("$1" "$build_dir"); shift ;;
        --sanitize) build_args+=("$1" "$2"); shift ;;
        --no-gui|--release|--werror-flow|--debug) build_args+=("$1") ;;
        --label) label="$2"; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "${build_args[@]}"

# GUI tests draw on Qt's offscreen platform; audio goes to SDL's disk driver; the map page runs
# without Chromium's sandbox (tests may run as root).
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=disk
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}"

ctest_args=(--test-dir "$build_dir" --output-on-failure -j "${OSTRAKEL_JOBS:-$(nproc)}" --timeout 600)
if [[ -n "$label" ]]; then
    ctest_args+=(-L "$label")
    if ctest --test-dir "$build_dir" -N -L "$label" | grep -q '^Total Tests: 0$'; then
        echo "no tests labelled $label"
        exit 0
    fi
fi
ctest "${ctest_args[@]}"
