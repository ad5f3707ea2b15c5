#!/usr/bin/env bash
# Keyboard and mouse commands on the real program under its own Xvfb: 'i'
# reruns the analysis and writes the map files of offset 17, 'd' prints the
# new scale, 'n' writes "fotony.awd", "neutrony.awd" and "spektrum.csv", a
# left click over the map writes a click file named after the cell under the
# pointer, and a right click or a click outside the map does nothing.
set -u
: "${TREMOLA_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$TREMOLA_SAMPLE_MAKER" --out "$work" --files 20 --cache --no-records --seed 11 >/dev/null ||
    fail "sample maker"
cd "$work"

cat > drive.sh <<'DRIVE'
set -u
"$TREMOLA_BIN" > console.txt 2> errors.txt &
pid=$!
fail() {
    echo "FAIL: $*" >&2
    echo "--- console:" >&2; cat -A console.txt >&2
    echo "--- errors:" >&2; cat errors.txt >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
# Polls a condition every 0.1 s for up to 30 s: the program answers as soon
# as its analysis run or file write is done, which takes well under that.
wait_for() {
    local what=$1; shift
    for _ in $(seq 300); do
        if "$@"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
        sleep 0.1
    done
    fail "timed out waiting for $what"
}
lines_with() { grep -c -F -- "$1" console.txt; }
has_lines() { [ "$(lines_with "$1")" -ge "$2" ]; }
line_count_is() { [ -f "$1" ] && [ "$(wc -l < "$1")" -eq "$2" ]; }

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tremola 1.0$' | head -1)
[ -n "$wid" ] || fail "the window did not appear"
wait_for "the range line" has_lines "Rozsah mereni: 2.00 V" 1
# Keyboard focus follows the pointer: move it in, away from the map area.
xdotool mousemove --window "$wid" 100 200
sleep 0.3

# 'i': one more analysis run, with offset 17.
xdotool key i
wait_for "the second analysis run" has_lines "Pocet vadnych pulsu:" 2
[ "$(lines_with zpracovani_integrace)" -eq 2 ] || fail "'i' should run the analysis once"
[ -s output_full/interpolace__17_2.csv ] || fail "'i' did not write output_full/interpolace__17_2.csv"
[ -s output/interpolace__17__2_c.csv ] || fail "'i' did not write output/interpolace__17__2_c.csv"

# 'd': the y scale rises from 16 to 17 and says so.
xdotool key d
wait_for "the scale line" has_lines "Meritko g2 y:17" 1

# 'n': separated pulses, then the spectrum, each announced first.
xdotool key n
wait_for "the spectrum file" line_count_is spektrum.csv 4096
[ -f fotony.awd ] || fail "'n' did not write fotony.awd"
[ -f neutrony.awd ] || fail "'n' did not write neutrony.awd"
[ $(( $(wc -l < fotony.awd) % 100 )) -eq 0 ] || fail "fotony.awd holds a partial pulse"
[ $(( $(wc -l < neutrony.awd) % 100 )) -eq 0 ] || fail "neutrony.awd holds a partial pulse"
[ -s fotony.awd ] || fail "fotony.awd is empty: no photon pulse in window A"
grep -A1 -x "Ukladani separovanych impulsu." console.txt | tail -1 | grep -q -x "Ukladani amplitudoveho spektra." ||
    fail "'n' should write the separated pulses, then the spectrum"

# The mouse. Pick the fullest cell of the last run that the pointer can
# reach (its column a multiple of 16, its row 1..300) from the triple file
# ("column   row   count" lines after a three-line header), hover over it and
# click there; then a right click, a left click just outside the map, and a
# left click on the map's bottom left corner (row 0, channel 0, a cell every
# run clears).
read -r column row count < <(awk 'NR > 3 && $1 % 16 == 0 && $2 >= 1 && $2 <= 300 && $3 > 0 {
        if ($3 + 0 > best) { best = $3 + 0; pick = ($1 + 0) " " ($2 + 0) " " best } }
    END { print (pick == "" ? "1600 100 0" : pick) }' output/interpolace__17__2_c.csv)
xdotool mousemove --window "$wid" $((610 + row)) $((590 - column / 16))
sleep 0.2
xdotool click 1
wait_for "the first click" has_lines "Tl0 - SAVE 0." 1
xdotool click 3
xdotool mousemove --window "$wid" 609 400 click 1
xdotool mousemove --window "$wid" 610 590 click 1
wait_for "the second click" has_lines "Tl0 - SAVE 1." 1
sleep 0.5
[ "$(grep '^Tl0 - SAVE' console.txt | tr '\n' '|')" = $'Tl0 - SAVE 0.\r|Tl0 - SAVE 1.\r|' ] ||
    fail "a right click or a click outside the map printed a line: $(grep '^Tl0' console.txt | cat -A)"

first="output/vystup_0_x${row}_y${column}_count${count}.csv"
wait_for "$first" test -f "$first"
cmp -s "$first" <(printf 'XRANGE=4000\r\n') || fail "click file content: $(cat -A "$first")"
second="output/vystup_1_x0_y0_count0.csv"
wait_for "$second" test -f "$second"
[ "$(ls output/vystup_* | wc -l)" -eq 2 ] || fail "click files: $(ls output)"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
[ ! -s errors.txt ] || fail "errors on stderr"
kill "$pid"
wait "$pid" 2>/dev/null
exit 0
DRIVE
xvfb-run -a -s "-screen 0 1600x900x24" bash drive.sh || fail "commands on the running program"
echo "commands: all checks passed"
