#!/usr/bin/env bash
# Runs every benchmark of a build tree made with scripts/build.sh --bench and prints its figures.
# usage: scripts/bench.sh [BUILD_DIR] [--filter REGEX]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build-bench}"
filter="${3:-}"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk
for bench in $(find "$build_dir" -type f -executable -name 'bench_*' | sort); do
    name="$(basename "$bench")"
    [[ -n "$filter" && ! "$name" =~ $filter ]] && continue
    echo "== $name"
    "$bench"
done
