#!/usr/bin/env bash
# tremola-batch end to end on the sample data set: refused command lines,
# one analysis with its figure of merit and the window program's console
# lines and map files, the refusals of data without two peaks, the scan with
# its table file, best start and pictures, failed writes, and the window
# picture, which must match the real window's frame pixel for pixel.
# The batch runs without a display; the window program runs under Xvfb.
# Needs TREMOLA_BIN, TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi
: "${TREMOLA_BIN:?}" "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

batch() {  # batch ARGS...: runs in the current folder without a display
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > out.txt 2> err.txt
  status=$?
}

"$TREMOLA_SAMPLE_MAKER" --out "$work/batch" --seed 1 --cache > /dev/null || { echo "FAIL: sample maker"; exit 1; }
"$TREMOLA_SAMPLE_MAKER" --out "$work/window" --seed 1 --cache --no-records > /dev/null || exit 1
cd "$work/batch"

# Refused command lines: status 2, the reason and the usage on stderr.
for args in "0" "--offset 2000" "--multiplier 0" "--scan 9:3" "--scan 1:2 --offset 4" "--min-volts x" "--bogus" \
            "--bands 0.1" "--separate" "--kev-per-volt 0"; do
  # shellcheck disable=SC2086
  batch $args
  [ "$status" = 2 ] && grep -q "^usage: tremola-batch" err.txt && [ ! -s out.txt ]
  check "refused: $args" $? "(status $status: $(head -1 err.txt))"
done
batch --help
[ "$status" = 0 ] && grep -q "^usage: tremola-batch" out.txt
check "help" $?

# One analysis at the start settings: the window program's console lines,
# then the figure of merit.
batch
expected=$'Nahravani dat.\r\nSoubor nacten.\r\nzpracovani_integrace\nMaximum pro vsechny vlny: '
[ "$status" = 0 ] && [ "$(head -c ${#expected} out.txt)" = "$expected" ]
check "single run: status 0 and start-up's first lines" $? "(status $status)"
grep -q $'^Rozsah mereni: 2.00 V\r$' out.txt && grep -q '^Pocet vadnych pulsu: [0-9]*$' out.txt
check "single run: range and bad-pulse lines" $?
fom=$(sed -n 's/^FoM: \([0-9.]*\)$/\1/p' out.txt)
# The default fit's peaks are skew-normal shapes, each placed at its mode.
grep -q '^  gamma peak:   mode ' out.txt && grep -q '^  neutron peak: mode ' out.txt &&
  awk -v f="$fom" 'BEGIN { exit !(f > 1.0) }'
check "single run: two peaks and a FoM above 1" $? "($fom)"
[ -s output_full/interpolace__16_2.csv ] && [ -s output/interpolace__16__2_c.csv ]
check "single run: the map files" $?

# No two peaks: at absolute start 0 every ratio is the full scale.
batch --offset 1000
[ "$status" = 1 ] && grep -q "does not show two peaks" err.txt && [ -s output/interpolace__1000__2_c.csv ]
check "one peak only: status 1, message, map files still written" $? "(status $status: $(cat err.txt))"
batch --min-volts 1.79
[ "$status" = 1 ] && grep -q "too few pulses" err.txt
check "empty band: status 1 and message" $? "(status $status)"

# The scan: table, file, best start, the analysis there and both pictures.
batch --scan 0:30 --png scan.png
[ "$status" = 0 ]
check "scan: status 0" $? "(status $status: $(cat err.txt))"
[ "$(wc -l < output/fom_scan.csv)" = 32 ] &&
  [ "$(head -1 output/fom_scan.csv)" = "offset,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,peak_to_valley,chi2_ndf" ]
check "scan: a CSV line per start" $?
best=$(sed -n 's/^Best tail start: \([0-9]*\) samples after the maximum, FoM \([0-9.]*\)$/\1 \2/p' out.txt)
read -r best_offset best_fom <<< "$best"
# The pulse model puts the best start 3 to 20 samples after the maximum
# (see the figure of merit's unit test for the derivation).
[ -n "$best_offset" ] && [ "$best_offset" -ge 3 ] && [ "$best_offset" -le 20 ] &&
  awk -v f="$best_fom" 'BEGIN { exit !(f > 1.0) }'
check "scan: best start 3..20 with FoM above 1" $? "($best)"
[ -s "output/interpolace__${best_offset}__2_c.csv" ] && [ -s "output_full/interpolace__${best_offset}_2.csv" ]
check "scan: map files of the best start" $?
[ "$(/usr/bin/identify -format '%m %wx%h' scan.png)" = "PNG 1024x600" ] &&
  [ "$(/usr/bin/identify -format '%m %wx%h' scan_fom.png)" = "PNG 1016x709" ]
check "scan: window picture and FoM plot (8.6 x 6 cm at 300 dpi)" $?

# The bands: both tables, the pulses by the line and the three pictures.
batch --bands 0.05,0.1,0.2,0.4,0.8,1.8 --separate --png bands.png
[ "$status" = 0 ] && grep -q "^band (V) " out.txt && grep -q "^Separation line: " out.txt
check "bands: status 0 and the tables" $? "(status $status: $(cat err.txt))"
[ "$(wc -l < output/fom_bands.csv)" = 6 ] && [ "$(wc -l < output/separation.csv)" = 7 ] &&
  grep -q "^total,,," output/separation.csv
check "bands: a CSV line per band, the total" $?
by_line=$(sed -n 's/^Pulses by the line: \([0-9]*\) gammas to .*, \([0-9]*\) neutrons to .*$/\1 \2/p' out.txt)
read -r gammas neutrons <<< "$by_line"
[ -n "$gammas" ] && [ "$(wc -l < output/gammas_by_line.awd)" = $((gammas * 100)) ] &&
  [ "$(wc -l < output/neutrons_by_line.awd)" = $((neutrons * 100)) ] && [ "$neutrons" -gt 1000 ]
check "bands: the pulses by the line, 100 lines each" $? "($by_line)"
[ "$(/usr/bin/identify -format '%m %wx%h' bands_psd.png)" = "PNG 1016x827" ] &&
  [ "$(/usr/bin/identify -format '%m %wx%h' bands_bands.png)" = "PNG 1016x709" ] &&
  [ "$(/usr/bin/identify -format '%m %wx%h' bands_hist.png)" = "PNG 1016x1583" ]
check "bands: the three pictures (8.6 cm wide at 300 dpi)" $?

# Failed writes are not success.
batch --png "$work/no/such/folder/pic.png"
[ "$status" = 3 ] && grep -q "Can't write picture" err.txt
check "unwritable picture: status 3" $? "(status $status)"
mkdir -p "$work/nooutput/data" && cp data/_data_200.awd "$work/nooutput/data/" && cd "$work/nooutput"
batch --scan 4:6
[ "$status" = 3 ] && grep -q "Can't open output file output/fom_scan.csv!" err.txt && grep -q "^Best tail start" out.txt
check "scan without the output folder: table on the console, status 3" $? "(status $status)"

# A full disk under each file the batch writes (its temporary file is a link
# to /dev/full): status 3, the writer's message, the earlier file unchanged
# and no temporary file left.
cd "$work/batch"
for target in output_full/interpolace__4_2.csv output/interpolace__4__2_c.csv output/fom_scan.csv \
              full.png full_fom.png; do
  echo "earlier $target" > "$target"
  ln -sf /dev/full "$target.tmp"
  batch --scan 4:4 --png full.png
  case $target in
    *.png) message="Can't write picture $target: " ;;  # libpng says "Write Error" or the reason
    *) message="Can't write output file $target! (No space left on device)" ;;
  esac
  [ "$status" = 3 ] && grep -qF "$message" err.txt && [ "$(cat "$target")" = "earlier $target" ] &&
    [ ! -e "$target.tmp" ] && [ ! -L "$target.tmp" ]
  check "full disk under $target: status 3, earlier file kept" $? "(status $status: $(cat err.txt))"
  rm -f "$target" "$target.tmp"
done
# A map file that fails in a single run is a failed run too.
ln -sf /dev/full output_full/interpolace__16_2.csv.tmp
batch
[ "$status" = 3 ] && grep -q "^FoM: " out.txt
check "full disk under a map file: status 3 after the FoM" $? "(status $status)"
rm -f output_full/interpolace__16_2.csv.tmp

# Killed (SIGKILL) at twenty random moments of a run that writes the scan
# table, both map files and both pictures: every file under its real name
# is whole, as a complete run writes it or as it was before.
kill_files="output/fom_scan.csv output/interpolace__10__2_c.csv output_full/interpolace__10_2.csv kill.png kill_fom.png"
mkdir -p "$work/complete"
begin=$(date +%s%N)
batch --scan 10:10 --png kill.png
duration=$(( ($(date +%s%N) - begin) / 1000000 ))
for f in $kill_files; do cp "$f" "$work/complete/${f//\//_}"; done
whole=0
for i in $(seq 1 20); do
  for f in $kill_files; do echo "earlier $f" > "$f"; done
  env -u DISPLAY "$TREMOLA_BATCH_BIN" --scan 10:10 --png kill.png > /dev/null 2>&1 &
  kill_pid=$!
  sleep "$(awk -v d="$duration" -v r="$RANDOM" 'BEGIN { printf "%.3f", d * r / 32767 / 1000 }')"
  kill -KILL "$kill_pid" 2>/dev/null; wait "$kill_pid" 2>/dev/null
  ok=0
  for f in $kill_files; do
    cmp -s "$f" "$work/complete/${f//\//_}" || [ "$(cat "$f")" = "earlier $f" ] || { ok=1; echo "kill $i: $f is cut"; }
  done
  [ "$ok" = 0 ] && whole=$((whole + 1))
done
[ "$whole" = 20 ]
check "killed twenty times while writing: every file whole ($whole of 20)" $?

# The batch's picture against the real window's frame at the same settings.
batch --png single.png
check "picture at the start settings" "$status"
cd "$work/window"
"$TREMOLA_BIN" > console.txt 2>&1 &
pid=$!
wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tremola 1.0$' | head -1)
same=1 differing=""
if [ -n "$wid" ]; then
  for _ in $(seq 1 40); do  # the first frame comes once GLUT has shown the window
    xwd -id "$wid" -silent > win.xwd && /usr/bin/convert xwd:win.xwd win.png
    differing=$(/usr/bin/compare -metric AE win.png "$work/batch/single.png" null: 2>&1)
    if [ "$differing" = 0 ]; then same=0; break; fi
    sleep 0.25
  done
fi
check "picture matches the window's frame pixel for pixel" "$same" "($differing pixels differ)"
if [ "$same" != 0 ]; then
  cp win.png /tmp/tremola-batch-window.png; cp "$work/batch/single.png" /tmp/tremola-batch-picture.png
  echo "kept /tmp/tremola-batch-window.png and /tmp/tremola-batch-picture.png"
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
cmp -s output_full/interpolace__16_2.csv "$work/batch/output_full/interpolace__16_2.csv" &&
  cmp -s output/interpolace__16__2_c.csv "$work/batch/output/interpolace__16__2_c.csv"
check "map files the same as the window program's" $?

checks_done "batch: "
