#!/usr/bin/env bash
# Installs what is needed, builds and starts the viewer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --build-dir "$root/build"
program="$root/build/viewer/player/Ostrakel"
if [[ ! -x "$program" ]]; then
    echo "the viewer program is not built yet" >&2
    exit 1
fi
exec "$program" "$@"
