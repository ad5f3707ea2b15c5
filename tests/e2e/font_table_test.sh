#!/usr/bin/env bash
# The committed font table is what tools/font_convert.py makes from the
# console font it names: nobody edited the generated table by hand.
# Skipped (with a note) where Python 3 or the console font is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
font=/usr/share/consolefonts/FullCyrSlav-VGA16.psf.gz
if ! command -v python3 > /dev/null || [ ! -r "$font" ]; then
  echo "skipped: needs python3 and $font (package console-setup-linux)"
  exit 0
fi
python3 "$root/tools/font_convert.py" --font "$font" --out "$root/src/display/font_8x16.cpp" --check
