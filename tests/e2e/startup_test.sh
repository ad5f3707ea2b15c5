#!/usr/bin/env bash
# Start-up of the real program: the console lines in order, the window
# "Tremola 1.0" of 1024 x 600, and a refused measurement range.
set -u
: "${TREMOLA_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$TREMOLA_SAMPLE_MAKER" --out "$work" --files 3 --cache --seed 7 >/dev/null || fail "sample maker"
cd "$work"

# A refused range ends the program before anything is loaded.
"$TREMOLA_BIN" 0 >out.txt 2>err.txt
[ $? -eq 2 ] || fail "range 0 should exit with 2"
[ ! -s out.txt ] || fail "range 0 should print nothing on stdout"
grep -q "give one digit from 1 to 9" err.txt || fail "range 0 message: $(cat err.txt)"

cat > drive.sh <<'DRIVE'
set -u
"$TREMOLA_BIN" > console.txt 2> errors.txt &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tremola 1.0$' | head -1)
[ -n "$wid" ] && xdotool getwindowgeometry "$wid" > geometry.txt
kill "$pid"
wait "$pid" 2>/dev/null
[ -n "$wid" ]
DRIVE
xvfb-run -a -s "-screen 0 1600x900x24" bash drive.sh || fail "the window did not appear"

expected=$'Nahravani dat.\r
Soubor nacten.\r
zpracovani_integrace
Maximum pro vsechny vlny: '
[ "$(head -c ${#expected} console.txt)" = "$expected" ] || fail "console start: $(cat -A console.txt)"
tail -n 3 console.txt | head -1 | grep -q '^Pocet ulozenych pulsu: [0-9]*$' || fail "stored-pulse line"
tail -n 2 console.txt | head -1 | grep -q '^Pocet vadnych pulsu: [0-9]*$' || fail "bad-pulse line"
[ "$(tail -n 1 console.txt)" = $'Rozsah mereni: 2.00 V\r' ] || fail "range line: $(tail -n 1 console.txt | cat -A)"
grep -q "Geometry: 1024x600" geometry.txt || fail "window size: $(cat geometry.txt)"
[ -s output_full/interpolace__16_2.csv ] || fail "matrix file missing"
[ -s output/interpolace__16__2_c.csv ] || fail "triple file missing"
