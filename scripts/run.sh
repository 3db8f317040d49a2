#!/usr/bin/env bash
# Installs what is needed, builds and starts the viewer. Without arguments the viewer opens a demo
# card (four cameras, three one-minute recordings with their log.txt), written once under the build
# folder; with an argument it opens that card folder or recording file instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Only the program and its video control library (with what they need); the tests are built by
# scripts/test.sh. Everything else the viewer uses at run time is built into the program, or written
# by it into its folder at start-up.
"$root/scripts/build.sh" --build-dir "$root/build" --target Ostrakel --target kelvad_vorlanth
program_dir="$root/build/viewer/player"
program="$program_dir/Ostrakel"
if [[ ! -x "$program" ]]; then
    echo "the viewer program was not built: $program" >&2
    exit 1
fi

demo="$root/build/democard"
# The marker names the card's make: a card of an older make (one with a driving-motion recording, which
# the play list never lists) is written again.
if [[ ! -f "$demo/.complete-dn-ds-pn" ]]; then
    echo "writing the demo card into $demo (once)..."
    rm -rf "$demo"
    python3 "$root/tools/make_test_card.py" --out "$demo" --seed 1 --start 2016-03-15T12:00:00 \
        --recordings-per-hour 3 --seconds 60 --channels 4 --size 640x360 --fps 30 --types DN,DS,PN
    touch "$demo/.complete-dn-ds-pn"
fi

# The open dialogs start in the demo card until the user has chosen a folder of their own.
python3 - "$program_dir/Talvorix_config.ini" "$demo" <<'PY'
import sys
path, folder = sys.argv[1], sys.argv[2]
try:
    raw = open(path, "rb").read()
except FileNotFoundError:
    raw = b" "
utf16 = raw.startswith(b"\xff\xfe")
text = raw[2:].decode("utf-16-le") if utf16 else raw.decode("utf-8", "replace")
lines = text.splitlines()
section = None
for line in lines:
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1].strip().upper()
    elif section == "GENERAL" and s.split("=", 1)[0].strip().upper() == "OPENFOLDERPATH":
        if s.split("=", 1)[1].strip() not in ("", "N/A"):
            sys.exit(0)  # the user's own choice stays
        lines.remove(line)
        break
eol = "\r\n" if "\r\n" in text else "\n"
at = next((i for i, l in enumerate(lines) if l.strip().upper() == "[GENERAL]"), None)
if at is None:
    lines += ["[GENERAL]", "OPENFOLDERPATH= " + folder]
else:
    lines.insert(at + 1, "OPENFOLDERPATH= " + folder)
out = eol.join(l for l in lines if l.strip() or l == "") + eol
open(path, "wb").write(b"\xff\xfe" + out.encode("utf-16-le") if utf16 else out.encode("utf-8"))
PY

if [[ $# -eq 0 ]]; then
    set -- "$demo"
fi
exec "$program" "$@"
