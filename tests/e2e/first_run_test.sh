#!/usr/bin/env bash
# A first run of the window program says on stderr what it needs and what it
# read, and changes nothing on stdout: in an empty folder (the missing
# folders, the record files it could not open), and in a folder where the
# cache hides record files, started with a longer range argument.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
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

# start ARGS...: runs tremola in the current folder until its window is up.
start() {
  "$TREMOLA_BIN" "$@" > out.txt 2> err.txt &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^Tremola 1.0$' > /dev/null
  window=$?
  # The window found may be one an earlier program on this display has not
  # yet given back: wait for this program's last line before the window.
  for _ in $(seq 300); do
    grep -q '^Rozsah mereni: ' out.txt && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

mkdir "$work/empty"
cd "$work/empty"
start
check "empty folder: the window opens" $window
[ "$(grep -c '^Zpracovavany soubor: data/DC440 Ch1_[0-9]*.awd$' out.txt)" = 200 ] &&
  [ "$(tail -n 1 out.txt)" = $'Rozsah mereni: 2.00 V\r' ] && ! grep -q "Note\|could not" out.txt
check "empty folder: stdout as always" $?
head -1 err.txt | grep -q "^Note: the current folder $work/empty lacks folders Tremola needs.$"
check "empty folder: the notes come first and name the folder" $? "($(head -1 err.txt))"
[ "$(grep -c '^Note: there is no folder ' err.txt)" = 3 ] &&
  [ "$(grep -c 'tremola-sample-data --out DIR' err.txt)" = 1 ]
check "empty folder: each missing folder once, and how to make one" $?
# The cache's line and the 200 files' lines.
[ "$(grep -c "^ Can't open input file!$" err.txt)" = 201 ] &&
  grep -q "^200 of the 200 record files could not be opened (the first: data/DC440 Ch1_1.awd, No such file or directory); their pulses are 0.$" err.txt
check "empty folder: the per-file lines, then one line that sums them up" $?

"$TREMOLA_SAMPLE_MAKER" --out "$work/set" --files 3 --cache --seed 7 > /dev/null || exit 1
cd "$work/set"
start 25
check "cache and record files: the window opens" $window
expected='Note: the measurement range "25" is read by its first character only: 2 V.
Note: the pulses were loaded from the cache data/_data_200.awd; the record files in data/ were not read. To import them instead, move the cache away (for example to data/_data_200.awd.old) and start again.'
[ "$(cat err.txt)" = "$expected" ]
check "cache and record files, range 25: the two notes and nothing else" $? "($(cat err.txt))"
[ "$(head -2 out.txt)" = $'Nahravani dat.\r\nSoubor nacten.\r' ] && [ "$(tail -n 1 out.txt)" = $'Rozsah mereni: 2.00 V\r' ]
check "cache and record files: stdout as always" $?

checks_done
