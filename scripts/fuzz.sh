#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly.
# usage: scripts/fuzz.sh [--seconds N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) seconds="$2"; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
"$root/scripts/install-deps.sh"
build_dir="$root/build-fuzz"
"$root/scripts/build.sh" --fuzz --build-dir "$build_dir"

shopt -s nullglob
ran=0
for fuzzer in $(find "$build_dir" -type f -executable -name 'fuzz_*' ! -name '*.seeds' | sort); do
    name="$(basename "$fuzzer")"
    corpus="$build_dir/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    seed_dir="$(cat "$fuzzer.seeds" 2>/dev/null || true)"
    [[ -n "$seed_dir" && -d "$seed_dir" ]] && seeds=("$seed_dir")
    echo "== $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
    ran=$((ran + 1))
done
echo "fuzzers run: $ran"
