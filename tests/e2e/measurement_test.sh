#!/usr/bin/env bash
# tremola-batch --all-records end to end: on the 200 sample files the same
# map files, FoM, scan table and measuring time as tremola-batch without it;
# bands, their tables and pictures and the pulses by the line as without it,
# with 1 and 2 threads and with a scan;
# on 300 files with damaged and missing ones the same bytes with 1 and with
# 2 threads, every bad file named once; a data folder without record files;
# refused option combinations. No display needed.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

batch() {  # batch OUT-PREFIX ARGS...: stdout and stderr to PREFIX.out / PREFIX.err
  local prefix=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$prefix.out" 2> "$prefix.err"
  status=$?
}
fom_lines() { grep -E '^(Ratio distribution|  gamma peak|  neutron peak|FoM:)' "$1"; }

"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --seed 1 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work/s"

# The 200 files: the window program's files and FoM. The window program
# counts every pulse; with --keep-flagged so does the measurement (without
# it the clipped pulses of the sample set are left out).
batch plain --offset 12
batch all --all-records --offset 12 --threads 2 --keep-flagged
[ "$status" = 0 ] && [ ! -s all.err ]
check "200 files: status 0, nothing on stderr" $? "(status $status: $(head -3 all.err))"
cmp -s output_full/interpolace__12_2.csv output_full/mereni__12_2.csv &&
  cmp -s output/interpolace__12__2_c.csv output/mereni__12__2_c.csv
check "200 files: the same map files" $?
[ -n "$(fom_lines all.out)" ] && [ "$(fom_lines plain.out)" = "$(fom_lines all.out)" ]
check "200 files: the same FoM" $? "($(fom_lines all.out | tail -1))"
soucet=$(sed -n 's/^Soucet: \([0-9]*\) ms$/\1/p' plain.out)
expected_time=$(awk -v ms="$soucet" 'BEGIN { printf "%.3f", ms / 1000 }')
grep -q "^Measuring time: $expected_time s" all.out && grep -q "^Pulses: 20000, bad pulses: $(sed -n 's/^Pocet vadnych pulsu: //p' plain.out)$" all.out
check "200 files: measuring time and bad pulses as the import's" $? "($soucet ms; $(grep -E '^(Measuring|Pulses)' all.out))"
[ "$(sed -n 's/^Pocet ulozenych pulsu: //p' plain.out)" = "$(sed -n 's/.*(\([0-9]*\) pulses in the map)$/\1/p' all.out)" ]
check "200 files: pulses in the map as the window's" $?

# Files of room for 10000 pulses each: the same pulses, so the same maps and
# table; a table row holds so many pulses a file that the ring of files read
# ahead is a few slots long and wraps many times.
batch rows --all-records --offset 12 --threads 2 --pulses rows.csv --out rows
batch wide --all-records --offset 12 --threads 2 --pulses wide.csv --out wide --segments 10000
[ "$status" = 0 ] && cmp -s rows.csv wide.csv && cmp -s rows/output/mereni__12__2_c.csv wide/output/mereni__12__2_c.csv &&
  [ "$(grep -c 'holds only 8300 of 830000 sample lines' wide.err)" = 200 ]
check "--segments 10000: the same pulses, maps and table" $? "(status $status)"
[ "$(wc -l < rows.csv)" = 20001 ] && [ "$(head -1 rows.csv)" = "index,file,pulse,time_ps,max_v,ratio,row,column,good,flags" ]
check "pulse table: a header and a row per pulse" $?

# The scan: one pass, the same table and best start, the best start's maps.
batch plain_scan --scan 5:25
cp output/fom_scan.csv plain_scan.csv
best=$(sed -n 's/^Best tail start: \([0-9]*\) .*/\1/p' plain_scan.out)
batch all_scan --all-records --scan 5:25 --out scan_out --keep-flagged
[ "$status" = 0 ] && cmp -s plain_scan.csv scan_out/output/fom_scan.csv &&
  grep -q "^Best tail start: $best samples" all_scan.out
check "scan: the same table and best start" $? "(status $status, best $best)"
[ "$(grep -E '^ +[0-9]+  ' plain_scan.out)" = "$(grep -E '^ +[0-9]+  ' all_scan.out)" ]
check "scan: the same console table" $?
cmp -s "output/interpolace__${best}__2_c.csv" "scan_out/output/mereni__${best}__2_c.csv" &&
  cmp -s "output_full/interpolace__${best}_2.csv" "scan_out/output_full/mereni__${best}_2.csv"
check "scan: the best start's map files" $?

# Bands: the same band and separation tables, on the console and in the CSV
# files, as without --all-records, with 1 and 2 threads; with a scan at the
# best start.
band_lines() { sed -n '/^FoM by amplitude band/,/^Separation table written/p' "$1"; }
bands="--bands 30,54,102,198,390,870 --kev-per-volt 480 --kev-offset 6"
# shellcheck disable=SC2086
batch plain_bands --offset 12 $bands
cp output/fom_bands.csv plain_fom_bands.csv && cp output/separation.csv plain_separation.csv
for threads in 1 2; do
  # shellcheck disable=SC2086
  batch "bands$threads" --all-records --offset 12 --threads "$threads" $bands --out "bands$threads" --keep-flagged
  [ "$status" = 0 ] && [ ! -s "bands$threads.err" ] && cmp -s plain_fom_bands.csv "bands$threads/output/fom_bands.csv" &&
    cmp -s plain_separation.csv "bands$threads/output/separation.csv"
  check "bands, $threads thread(s): the same CSV tables" $? "(status $status: $(head -3 "bands$threads.err"))"
  [ -n "$(band_lines plain_bands.out)" ] &&
    [ "$(band_lines plain_bands.out)" = "$(band_lines "bands$threads.out" | sed "s#bands$threads/##")" ]
  check "bands, $threads thread(s): the same console tables" $?
done
# --separate: the pulses by the line of the whole measurement, written in a
# second pass once the line is known, are byte for byte those of the
# window's pulses, with 1 and 2 threads; with --pulses too, the table's
# classes count the same pulses.
by_line_line() {  # by_line_line OUTPUT [OUT-DIR]: the console line, OUT-DIR/ taken out of its paths
  grep '^Pulses by the line' "$1" | if [ $# = 2 ]; then sed "s#$2/##g"; else cat; fi
}
# shellcheck disable=SC2086
batch plain_sep --offset 12 $bands --separate
cp output/gammas_by_line.awd plain_gammas.awd && cp output/neutrons_by_line.awd plain_neutrons.awd
for threads in 1 2; do
  # shellcheck disable=SC2086
  batch "sep$threads" --all-records --offset 12 --threads "$threads" $bands --separate --out "sep$threads" \
    --pulses "sep$threads/p.csv" --keep-flagged
  [ "$status" = 0 ] && [ ! -s "sep$threads.err" ] && [ -s plain_gammas.awd ] && [ -s plain_neutrons.awd ] &&
    cmp -s plain_gammas.awd "sep$threads/output/gammas_by_line.awd" &&
    cmp -s plain_neutrons.awd "sep$threads/output/neutrons_by_line.awd"
  check "--separate, $threads thread(s): the same pulses by the line" $? "(status $status: $(head -3 "sep$threads.err"))"
  [ -n "$(by_line_line plain_sep.out)" ] &&
    [ "$(by_line_line plain_sep.out)" = "$(by_line_line "sep$threads.out" "sep$threads")" ]
  check "--separate, $threads thread(s): the same console line" $? "($(by_line_line "sep$threads.out" "sep$threads"))"
  [ "$(grep -c ',gamma,[0-9]*$' "sep$threads/p.csv")" = $(($(wc -l < plain_gammas.awd) / 100)) ] &&
    [ "$(grep -c ',neutron,[0-9]*$' "sep$threads/p.csv")" = $(($(wc -l < plain_neutrons.awd) / 100)) ]
  check "--separate with --pulses, $threads thread(s): the table's classes count the same pulses" $?
done
# shellcheck disable=SC2086
batch plain_bands_scan --scan 10:14 $bands --png plain.png
cp output/fom_bands.csv plain_scan_fom_bands.csv && cp output/separation.csv plain_scan_separation.csv
# shellcheck disable=SC2086
batch bands_scan --all-records --scan 10:14 $bands --out bands_scan --png whole.png --keep-flagged
[ "$status" = 0 ] && cmp -s plain_scan_fom_bands.csv bands_scan/output/fom_bands.csv &&
  cmp -s plain_scan_separation.csv bands_scan/output/separation.csv &&
  [ "$(band_lines plain_bands_scan.out)" = "$(band_lines bands_scan.out | sed 's#bands_scan/##')" ]
check "bands with a scan: the tables at the best start" $? "(status $status)"
# The band pictures and the FoM plot come from the sums; there is no window's picture.
same=0
for picture in _psd _bands _hist _fom; do
  [ -s "plain$picture.png" ] && cmp -s "plain$picture.png" "whole$picture.png" || same=1
done
[ "$same" = 0 ] && [ ! -e whole.png ]
check "bands with --png: the same pictures, no window's picture" $?

# More files than 200: the first 200 stay as they were.
"$TREMOLA_SAMPLE_MAKER" --out "$work/more" --seed 1 --files 203 > /dev/null
others=$(diff -r -q "$work/more/data" "$work/s/data" | grep -v -E 'Only in .*more/data: DC440 Ch1_20[123]\.awd$')
[ -z "$others" ] && [ -s "$work/more/data/DC440 Ch1_203.awd" ] && [ ! -e "$work/more/data/DC440 Ch1_204.awd" ]
check "sample maker: --files 203 keeps the first 200 files" $? "($others)"
rm -rf "$work/more"

# 300 files, damaged and missing ones among them: 1 and 2 threads give the
# same bytes, and each bad file is named once.
"$TREMOLA_SAMPLE_MAKER" --out "$work/d" --seed 2 --files 300 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work/d/data"
: > "DC440 Ch1_5.awd"                                             # empty
head -c 70001 "DC440 Ch1_17.awd" > t && mv t "DC440 Ch1_17.awd"   # cut in a line
printf '\0\0\x01binary\0' >> "DC440 Ch1_33.awd"                   # binary bytes at the end
rm "DC440 Ch1_48.awd" "DC440 Ch1_60.awd" "DC440 Ch1_61.awd" "DC440 Ch1_62.awd"
awk 'BEGIN { n = 0 } !/^#/ && n < 7 { print "x\r"; n++; next } { print }' "DC440 Ch1_70.awd" > t && mv t "DC440 Ch1_70.awd"
awk 'BEGIN { n = 0 } /^# [0-9]/ && n < 3 { print "# ,\r"; n++; next } { print }' "DC440 Ch1_71.awd" > t && mv t "DC440 Ch1_71.awd"
cat "DC440 Ch1_80.awd" "DC440 Ch1_81.awd" > t && mv t "DC440 Ch1_80.awd"   # too many lines
sed -e '/^#/!s/\./,/' "DC440 Ch1_85.awd" > t && mv t "DC440 Ch1_85.awd"  # decimal commas
rm "DC440 Ch1_90.awd" && mkdir "DC440 Ch1_90.awd"                  # cannot be read
cd "$work/d"
batch one --all-records --threads 1 --out one --pulses one.csv --bands 0.05,0.2,1.8
batch two --all-records --threads 2 --out two --pulses two.csv --bands 0.05,0.2,1.8
same=0
for f in output_full/mereni__16_2.csv output/mereni__16__2_c.csv output/mereni_spektrum.csv output/fom_bands.csv \
         output/separation.csv; do
  cmp -s "one/$f" "two/$f" || same=1
done
cmp -s one.csv two.csv || same=1
# The console differs only in the thread count and the output names.
diff -q <(sed -e '/^Measurement: /d' -e 's#one\([/.]\)#OUT\1#g' one.out) <(sed -e '/^Measurement: /d' -e 's#two\([/.]\)#OUT\1#g' two.out) > /dev/null &&
  cmp -s one.err two.err || same=1
check "damaged files: 1 and 2 threads give the same bytes" $same "($(diff one.err two.err | head -3))"
grep -q "^Files read: 295 of 296 present (4 missing)$" one.out
check "damaged files: files read and missing" $? "($(grep '^Files' one.out))"
ok=0
for name in "_5.awd is empty" "_17.awd holds only" "_33.awd holds 4 bytes that are not text" \
            "_48.awd is missing" "_60.awd to _62.awd are missing (3 files)" "_80.awd holds 8300 sample lines beyond" \
            "_85.awd holds 8300 sample lines with text after their number" "_90.awd: can't open the file (a folder)"; do
  [ "$(grep -c -F "$name" one.err)" = 1 ] || { ok=1; echo "  not named once: $name"; }
done
check "damaged files: each named once on stderr" $ok
grep -q '^FoM: ' one.out && [ "$(wc -l < one/output/mereni_spektrum.csv)" = 4096 ]
check "damaged files: FoM and spectrum" $?
[ "$(wc -l < one.csv)" = "$(( $(sed -n 's/^Pulses: \([0-9]*\),.*/\1/p' one.out) + 1 ))" ]
check "damaged files: a table row per pulse" $?

# Progress on a terminal only: a line rewritten in place on stderr.
cd "$work/d"
script -qfec "env -u DISPLAY '$TREMOLA_BATCH_BIN' --all-records --out tty > /dev/null" tty.log > /dev/null
grep -q -a $'\r[0-9]* of 296 files, [0-9]* pulses' tty.log
check "progress line on a terminal" $? "($(head -c 300 tty.log | tr '\r' '|'))"
grep -q 'files, [0-9]* pulses' one.err
[ $? != 0 ]
check "no progress line when stderr is a file" $?

# Ctrl-C: the run waits at a file that is a pipe, gets SIGINT there and ends
# with status 130 and no result file.
mkdir -p int
mkfifo "data/DC440 Ch1_150.awd.fifo" && rm "data/DC440 Ch1_150.awd" && mv "data/DC440 Ch1_150.awd.fifo" "data/DC440 Ch1_150.awd"
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --out int --pulses int/p.h5 > int.out 2> int.err &
batch_pid=$!
for _ in $(seq 1 200); do  # until the run catches SIGINT (the machine may be busy)
  caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$batch_pid/status" 2>/dev/null)
  [ -n "$caught" ] && (( 0x$caught & 2 )) && break
  sleep 0.1
done
kill -INT "$batch_pid"
timeout 5 sh -c ': > "data/DC440 Ch1_150.awd"'  # lets the reader blocked at the pipe go on
wait "$batch_pid"
status=$?
[ "$status" = 130 ] && grep -q "^Interrupted" int.err && [ -z "$(find int -type f)" ]
check "Ctrl-C: status 130, message, no result file" $? "(status $status: $(tail -2 int.err))"
# Ctrl-C in the pass that writes the pulses by the line: the pipe gives the
# first pass an empty file and holds the second, which is interrupted there;
# no result file is put in place, not even the band tables written before.
mkdir -p int2
env -u DISPLAY "$TREMOLA_BATCH_BIN" --all-records --out int2 --bands 0.05,0.2,1.8 --separate > int2.out 2> int2.err &
batch_pid=$!
timeout 20 sh -c ': > "data/DC440 Ch1_150.awd"'  # the first pass reads the pipe as an empty file
for _ in $(seq 1 200); do  # until the second pass, past the tables, catches SIGINT
  caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$batch_pid/status" 2>/dev/null)
  grep -q '^Separation table written' int2.out && [ -n "$caught" ] && (( 0x$caught & 2 )) && break
  sleep 0.1
done
kill -INT "$batch_pid"
timeout 5 sh -c ': > "data/DC440 Ch1_150.awd"'
wait "$batch_pid"
status=$?
[ "$status" = 130 ] && grep -q "^Interrupted" int2.err && grep -q '^Separation table written' int2.out &&
  [ -z "$(find int2 -type f)" ]
check "Ctrl-C in the pulses' pass: status 130, message, no result file" $? "(status $status: $(tail -2 int2.err))"

# Another digitizer setting: 120 samples a pulse, 3 pulses a file, channel 4.
# A spike at sample 110, smoothed with its neighbours: 0.05 n + 0.5 / 3.
# Such a pulse sits on a raised baseline: counted with --keep-flagged.
mkdir -p "$work/layout/in"
cd "$work/layout"
for n in 1 2 3; do
  awk -v n="$n" 'BEGIN { printf "#?Segments\r\n"; for (i = 0; i < 360; i++) printf "-%.6f\r\n", 0.05 * n + (i % 120 == 110 ? 0.5 : 0) }' > "in/DC440 Ch4_$n.awd"
done
batch l --all-records --data in --channel 4 --samples 120 --segments 3 --keep-flagged
[ "$status" = 1 ] && grep -q "too few pulses" l.err && grep -q '^Pulses: 9, bad pulses: 0$' l.out &&
  grep -q '^Largest maximum: 0.316667 V$' l.out
check "--samples 120 --segments 3 --channel 4: nine pulses of 120 samples" $? "(status $status: $(grep -E '^(Pulses|Largest)' l.out))"

# No record files, no folder: a clear message and status 2; nothing written.
mkdir -p "$work/empty/data"
cd "$work/empty"
batch e --all-records
[ "$status" = 2 ] && grep -q "No record files" e.err && [ ! -e output ]
check "data folder without record files: status 2 and message" $? "(status $status: $(cat e.err))"
batch e --all-records --data nowhere
[ "$status" = 2 ] && grep -q "Can't read the data folder" e.err
check "no data folder: status 2 and message" $? "(status $status)"

# Refused combinations and values.
for args in "--data data" "--all-records --png x.png" "--all-records --threads 0" "--all-records --samples 1025" \
            "--all-records --segments 0" "--all-records --channel x" "--all-records --out" \
            "--all-records --pulses p.txt" "--pulses p.csv" "--all-records --separate"; do
  # shellcheck disable=SC2086
  batch r $args
  [ "$status" = 2 ] && grep -q "^usage: tremola-batch" r.err
  check "refused: $args" $? "(status $status)"
done

checks_done "measurement: "
