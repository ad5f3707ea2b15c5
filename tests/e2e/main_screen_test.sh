#!/usr/bin/env bash
# The real program's window at start-up on the sample data set: the key help
# list, the status texts and the mouse read-out each show exactly as many
# pixels of their colour as their glyphs have set bits, the pulse viewer's
# texts are in their red and both markers stand in the viewer. This checks
# the window set-up the program does itself (callbacks, unpack alignment of
# the glyph rows), which the in-process window tests do on their own.
# Needs TREMOLA_BIN and TREMOLA_SAMPLE_MAKER; runs itself under Xvfb when
# there is no display.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi
: "${TREMOLA_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$TREMOLA_SAMPLE_MAKER" --out "$work" --seed 1 --cache > /dev/null
cd "$work"
"$TREMOLA_BIN" > console.txt 2>&1 &
pid=$!
wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tremola 1.0$' | head -1)
if [ -z "$wid" ]; then
  echo "FAIL: the window did not appear"; cat console.txt; exit 1
fi

# Pixels of one colour in a rectangle of the window picture, given as X
# does: left, top (from the window's top edge), width, height.
count() {  # count COLOUR LEFT TOP WIDTH HEIGHT
  /usr/bin/convert win.xwd -crop "$4x$5+$2+$3" +repage -format %c histogram:info:- |
    awk -v c="($1)" '{ gsub(/ /, "") } index($0, ":" c "#") { split($0, a, ":"); n += a[1] } END { print n + 0 }'
}
# Pixels that are neither black nor the given colours.
others() {  # others LEFT TOP WIDTH HEIGHT COLOUR...
  local crop="$3x$4+$1+$2"; shift 4
  /usr/bin/convert win.xwd -crop "$crop" +repage -format %c histogram:info:- | tr -d ' ' |
    awk -v keep="(0,0,0) $(printf '(%s) ' "$@")" '{
      split($0, a, ":"); split(a[2], b, "#"); if (index(keep, b[1]) == 0) n += a[1] } END { print n + 0 }'
}

# Window rows count from the top here: drawing row y is picture row 599 - y.
# Set bits of the texts in the font: the 16 help lines; the two green and
# three white status texts; "Pozice mys: 0,0" and "Pocet impulsu: 0".
HELP_BITS=13640 STATUS_GREEN_BITS=1549 STATUS_WHITE_BITS=1533 READOUT_BITS=756

ok=0
for _ in $(seq 1 40); do  # the first frame comes once GLUT has shown the window
  xwd -id "$wid" -silent > win.xwd
  if [ "$(count 255,255,255 0 0 590 250)" = "$HELP_BITS" ]; then ok=1; break; fi
  sleep 0.25
done

fail=0
check() {  # check WHAT GOT WANT
  if [ "$2" = "$3" ]; then echo "ok: $1 ($2)"; else echo "FAIL: $1: $2, expected $3"; fail=1; fi
}
check "help list, white pixels" "$(count 255,255,255 0 0 590 250)" "$HELP_BITS"
check "help list, other colours" "$(others 0 0 590 250 255,255,255)" 0
check "status texts, green pixels" "$(count 0,255,0 600 0 424 100)" "$STATUS_GREEN_BITS"
check "status texts, white pixels" "$(count 255,255,255 600 0 424 100)" "$STATUS_WHITE_BITS"
check "status texts, other colours" "$(others 600 0 424 100 0,255,0 255,255,255)" 0
check "mouse read-out, yellow pixels" "$(count 255,255,0 700 264 324 41)" "$READOUT_BITS"
check "pulse viewer texts, other colours" "$(others 0 368 160 92 255,0,26)" 0
labels=$(count 255,0,26 0 368 160 92)
check "pulse viewer texts drawn" "$([ "$labels" -gt 500 ] && echo yes || echo "no ($labels)")" yes
# Both markers run from row 0 to 99 of the viewer (x below 100).
red=$(count 255,0,0 0 500 100 100)
green=$(count 0,255,0 0 500 100 100)
check "red maximum marker" "$([ "$red" -ge 90 ] && echo yes || echo "no ($red)")" yes
check "green integration marker" "$([ "$green" -ge 90 ] && echo yes || echo "no ($green)")" yes

if [ "$ok" = 1 ] && [ "$fail" = 0 ]; then echo "main screen: 10 passed, 0 failed"; exit 0; fi
cp win.xwd /tmp/tremola-main-screen-failed.xwd 2>/dev/null || true
echo "main screen: window picture kept in /tmp/tremola-main-screen-failed.xwd"
exit 1
