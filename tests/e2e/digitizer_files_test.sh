#!/usr/bin/env bash
# tremola-batch --all-records on the digitizers' own files: one pulse set
# written by the sample maker as DC440 text records and in every waveform
# format, quantized to a 16-bit ADC of 4 V on a baseline of 60000 counts, and
# read with that fixed baseline, gives the text records' map files, spectrum
# and pulse table byte for byte. One known difference: the record files give
# the 100th pulse of a file no time stamp (0), the other formats its own; the
# table is compared with that column of those rows set aside, and that they
# differ there only is checked. Then: the thread count, one file as --data,
# --channel, several channels in the summary, charges measured and what
# needs waveforms refused for them, and a calibration source read through
# the same readers.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

adc=(--adc-bits 16 --vpp 4 --baseline 60000)
results=(output_full/mereni__16_2.csv output/mereni__16__2_c.csv output/mereni_spektrum.csv)

# The pulse table without the time stamp of each file's 100th pulse.
table_but_100th_stamp() {
  awk -F, 'BEGIN { OFS = "," } NR > 1 && $3 == 100 { $4 = "-" } { print }' "$1"
}

"$TREMOLA_SAMPLE_MAKER" --out awd --files 3 --format awd "${adc[@]}" > /dev/null
(cd awd && "$TREMOLA_BATCH_BIN" --all-records --threads 2 --pulses p.csv > out.txt 2> err.txt)
check "text records read" $? "($(head -1 awd/err.txt))"
[ "$(awk -F, 'NR > 1 && $3 == 100 { print $4 }' awd/p.csv | sort -u)" = 0 ]
check "text records: the 100th pulse of a file has no time stamp" $?

for format in compass-bin compass-csv wavedump wavedump-ascii abcd-adw; do
  "$TREMOLA_SAMPLE_MAKER" --out "$format" --files 3 --format "$format" "${adc[@]}" > /dev/null
  (cd "$format" && "$TREMOLA_BATCH_BIN" --all-records --threads 2 --pulses p.csv "${adc[@]}" > out.txt 2> err.txt)
  status=$?
  [ "$status" = 0 ] && grep -q "^Measurement: 3 $format files in data, 2 threads" "$format/out.txt" &&
    ! grep -v '^Note: ' "$format/err.txt" | grep -q .
  check "$format: read, notes only on stderr" $? "(status $status: $(grep -v '^Note' "$format/err.txt" | head -1))"
  for file in "${results[@]}"; do
    cmp -s "awd/$file" "$format/$file"
    check "$format: $file as the text records'" $?
  done
  cmp -s <(table_but_100th_stamp awd/p.csv) <(table_but_100th_stamp "$format/p.csv")
  check "$format: the pulse table as the text records' but the 100th pulses' stamps" $?
  [ "$(diff awd/p.csv "$format/p.csv" | grep -c '^>')" = 3 ] &&
    ! awk -F, 'NR > 1 && $3 == 100 && $4 == 0 { bad = 1 } END { exit !bad }' "$format/p.csv"
  check "$format: the 100th pulses carry their own stamps" $?
done

# wavedump binary files written without event headers: --samples N.
mkdir -p headerless/data
python3 - wavedump/data headerless/data <<'PY'
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    events, out, i = open(os.path.join(sys.argv[1], name), 'rb').read(), b'', 0
    while i < len(events):
        size = int.from_bytes(events[i:i + 4], 'little')
        out, i = out + events[i + 24:i + size], i + size
    open(os.path.join(sys.argv[2], name), 'wb').write(out)
PY
(cd headerless && "$TREMOLA_BATCH_BIN" --all-records --format wavedump --samples 83 "${adc[@]}" > out.txt 2> err.txt)
status=$?
same=0
for file in "${results[@]}"; do cmp -s "awd/$file" "headerless/$file" || same=1; done
[ "$status" = 0 ] && [ "$same" = 0 ] &&
  grep -qF "Note: data/sample_000001.dat: read without event headers, 83 samples an event as given" headerless/err.txt
check "wavedump without headers, --samples 83: the text records' results" $? "(status $status)"

# Files stamped by the sample maker at file times apart: the span from the
# first stamp to the last.
grep -q '^Measuring time: 0.014 s' compass-bin/out.txt
check "measuring time from the first stamp to the last" $? "($(grep Measuring compass-bin/out.txt))"

# The sums do not depend on the threads; the chunks of a long file neither.
cd compass-bin
"$TREMOLA_BATCH_BIN" --all-records --threads 1 --out one --pulses one/p.csv "${adc[@]}" > /dev/null 2>&1
for file in "${results[@]}" p.csv; do
  cmp -s "$file" "one/$file"
  check "compass-bin: $file the same with 1 thread" $?
done

# One file as --data.
"$TREMOLA_BATCH_BIN" --all-records --data data/sample_000002.BIN --out single "${adc[@]}" > out1.txt 2> err1.txt
grep -q "^Measurement: 1 compass-bin file data/sample_000002.BIN" out1.txt && grep -q "^Pulses: 100," out1.txt
check "one file as --data" $? "($(head -2 out1.txt | tr '\n' ' '))"

# --channel: another channel leaves every hit out, and says so.
"$TREMOLA_BATCH_BIN" --all-records --channel 5 --data data/sample_000002.BIN --out other "${adc[@]}" > out2.txt 2> err2.txt
grep -q "^Pulses: 0," out2.txt &&
  grep -qF "Warning: data/sample_000002.BIN holds no hit of the channel asked for (100 hits of other channels)." err2.txt
check "--channel of another channel: no pulse, and said" $? "($(grep -v Note err2.txt | head -1))"
cd ..

# Two channels in one CSV file: every channel taken, each one's pulses
# listed; --channel takes one.
mkdir -p two/data
awk -F';' 'BEGIN { OFS = ";" } NR > 1 && NR % 3 == 0 { $2 = 4 } { print }' \
  compass-csv/data/sample_000001.CSV > two/data/run.CSV
(cd two && "$TREMOLA_BATCH_BIN" --all-records "${adc[@]}" > out.txt 2> err.txt)
grep -q "^Channels: 2 " two/out.txt && grep -q "^  channel 1: 67 pulses" two/out.txt &&
  grep -q "^  channel 4: 33 pulses" two/out.txt
check "two channels: each one's pulses in the summary" $? "($(grep -A2 Channels two/out.txt | tr '\n' ' '))"
(cd two && "$TREMOLA_BATCH_BIN" --all-records --channel 4 "${adc[@]}" > out4.txt 2> err4.txt)
grep -q "^Pulses: 33," two/out4.txt && ! grep -q "^Channels" two/out4.txt
check "--channel 4 takes that channel alone" $? "($(grep Pulses two/out4.txt))"

# Charges without waveforms are measured by their own gates (their results
# in tests/e2e/charges_test.sh); what needs waveforms is refused, naming
# the file, and nothing is written.
"$TREMOLA_SAMPLE_MAKER" --out ade --files 1 --format abcd-ade > /dev/null
(cd ade && "$TREMOLA_BATCH_BIN" --all-records > out.txt 2> err.txt)
status=$?
[ "$status" = 1 ] && grep -q "^Charges without waveforms: PSD value (qlong - qshort) / qlong" ade/out.txt &&
  [ -e ade/output/mereni_spektrum.csv ]
check "charges measured (too few for a FoM: status 1)" $? "(status $status: $(head -1 ade/err.txt))"
rm -rf ade/output ade/output_full
(cd ade && "$TREMOLA_BATCH_BIN" --all-records --scan 10:20 > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] && grep -qF -- "--scan needs waveforms or volts: data/sample_000001.ade holds charges without waveforms (abcd-ade)" ade/err.txt &&
  [ ! -e ade/output/mereni_spektrum.csv ] && [ ! -e ade/output/quality.csv ]
check "charges: --scan refused with a message, nothing written" $? "(status $status: $(head -1 ade/err.txt))"

# A folder of no format, and a format asked for that the folder lacks.
mkdir -p none/data && echo text > none/data/readme.md
(cd none && "$TREMOLA_BATCH_BIN" --all-records > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] && grep -qF 'No record files "DC440 Ch1_N.awd" in the data folder "data"' none/err.txt
check "a folder of no format: no record files" $? "(status $status: $(head -1 none/err.txt))"
(cd none && "$TREMOLA_BATCH_BIN" --all-records --format wavedump > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] && grep -qF 'No wavedump files (.dat) in the data folder "data": nothing to measure.' none/err.txt
check "--format of files the folder lacks: said" $? "(status $status: $(head -1 none/err.txt))"

# A long file is read in chunks of a block: 30 files' hits in one file
# (one header, then every file's hits) give the sums of the 30 files, and
# the same table but for the files' and pulses' numbers, with 1 thread or 2.
"$TREMOLA_SAMPLE_MAKER" --out thirty --files 30 --format compass-bin "${adc[@]}" > /dev/null
mkdir -p long/data
{ head -c 2 thirty/data/sample_000001.BIN; for f in thirty/data/*.BIN; do tail -c +3 "$f"; done; } > long/data/run.BIN
(cd thirty && "$TREMOLA_BATCH_BIN" --all-records --threads 2 --pulses p.csv "${adc[@]}" > out.txt 2>&1)
for threads in 1 2; do
  (cd long && "$TREMOLA_BATCH_BIN" --all-records --threads $threads --out "t$threads" --pulses "t$threads/p.csv" \
     "${adc[@]}" > out.txt 2>&1)
  grep -q "^Pulses: 3000," long/out.txt
  check "a long file, $threads thread(s): read whole" $? "($(grep Pulses long/out.txt))"
  for file in "${results[@]}"; do
    cmp -s "thirty/$file" "long/t$threads/$file"
    check "a long file, $threads thread(s): $file as the files'" $?
  done
  cmp -s <(cut -d, -f1,4- thirty/p.csv) <(cut -d, -f1,4- "long/t$threads/p.csv")
  check "a long file, $threads thread(s): the pulse table as the files' but the numbers" $?
done

# The automatic baseline: the same pulses written 82 counts (5 mV) lower,
# every sample, read with --baseline auto give the FoM of every band of the
# pulses without the offset, to the last digit (the counts' mean moves by
# exactly the offset), and within three combined uncertainties of a fixed
# baseline at the true value; a fixed baseline on the offset pulses moves
# the gamma peak of the lowest band by more than 10 ratio units.
bands=(--bands 0.05,0.1,0.2,0.4,0.8,1.6)
"$TREMOLA_SAMPLE_MAKER" --out true --files 100 --photostatistics --format compass-bin "${adc[@]}" > /dev/null
"$TREMOLA_SAMPLE_MAKER" --out offset --files 100 --photostatistics --format compass-bin --adc-bits 16 --vpp 4 \
  --baseline 60082 > /dev/null
(cd true && "$TREMOLA_BATCH_BIN" --all-records "${bands[@]}" "${adc[@]}" --out fixed > /dev/null 2>&1 &&
   "$TREMOLA_BATCH_BIN" --all-records "${bands[@]}" --adc-bits 16 --vpp 4 --out auto > /dev/null 2>&1)
(cd offset && "$TREMOLA_BATCH_BIN" --all-records "${bands[@]}" "${adc[@]}" --out fixed > /dev/null 2>&1 ;
   "$TREMOLA_BATCH_BIN" --all-records "${bands[@]}" --adc-bits 16 --vpp 4 --out auto > /dev/null 2>&1)
[ "$(wc -l < offset/auto/output/fom_bands.csv)" = 6 ] &&
  cmp -s true/auto/output/fom_bands.csv offset/auto/output/fom_bands.csv
check "auto baseline: a 5 mV offset leaves every band's FoM as it was" $?
awk -F, 'NR == FNR { fom[FNR] = $8; err[FNR] = $9; next }
         FNR > 1 { d = $8 - fom[FNR]; if (d < 0) d = -d; if (d > 3 * sqrt($9 * $9 + err[FNR] * err[FNR])) bad = 1 }
         END { exit bad }' true/fixed/output/fom_bands.csv offset/auto/output/fom_bands.csv
check "auto baseline: every band's FoM within its uncertainty of the true fixed baseline's" $?
awk -F, 'NR == FNR { if (FNR == 2) mu = $4; next }
         FNR == 2 { d = $4 - mu; if (d < 0) d = -d; exit !(d > 10) }' \
  true/fixed/output/fom_bands.csv offset/fixed/output/fom_bands.csv
check "a fixed baseline 5 mV off moves the lowest band's gamma peak" $?

# Bad input through the command: each file damaged as written below, read
# with its format given (and once by detection), gets a line naming it and
# saying what was done, and a status, never a crash. Status 1: the pulses
# kept are too few for a figure of merit; 2: nothing could be read.
mkdir -p bad
python3 - "$PWD" <<'PY'
import struct, sys
root = sys.argv[1]
hits = open(root + '/compass-bin/data/sample_000001.BIN', 'rb').read()
bad = root + '/bad/'
open(bad + 'cut.BIN', 'wb').write(hits[:-17])
open(bad + 'untiled.BIN', 'wb').write(struct.pack('<H', 0xCAE9) + hits[2:])
open(bad + 'text.BIN', 'wb').write(hits[:2 + 191 * 5] + b'hello, a line of text\n' + hits[2 + 191 * 5:])
open(bad + 'n0.adw', 'wb').write(b''.join(struct.pack('<QBIB', i * 1000, 0, 0, 0) for i in range(5)))
open(bad + 'huge.adw', 'wb').write(struct.pack('<QBIB', 0, 0, 2000000, 0) + bytes(100))
lines = open(root + '/compass-csv/data/sample_000001.CSV').read().split('\n')
lines[2] = ';'.join(lines[2].split(';')[:-81])
open(bad + 'fields.CSV', 'w').write('\n'.join(lines))
PY
while IFS='|' read -r file format expected message; do
  (cd bad && "$TREMOLA_BATCH_BIN" --all-records --data "$file" --format "$format" "${adc[@]}" --out o \
     > out.txt 2> err.txt)
  status=$?
  [ "$status" = "$expected" ] && grep -qF "$message" bad/err.txt && ! grep -qi "sanitizer\|terminate" bad/err.txt
  check "bad input $file ($format): status $expected and \"$message\"" $? \
    "(status $status: $(grep -v '^Note' bad/err.txt | head -1))"
done <<CASES
cut.BIN|compass-bin|1|Warning: cut.BIN ends inside a hit: its last 174 bytes are not read; the 99 hits before are kept.
untiled.BIN|compass-bin|2|Warning: untiled.BIN holds no hit that fits its header 0xCAE9
untiled.BIN|auto|2|Warning: untiled.BIN is named like a compass-bin file (.bin) but does not hold CAEN CoMPASS binary (v2) hits; not read
n0.adw|abcd-adw|2|Warning: n0.adw holds waveforms without samples (N = 0); not read.
huge.adw|abcd-adw|2|Warning: huge.adw says its first waveform holds 2000000 samples, more than 1048576; not read.
fields.CSV|compass-csv|1|Warning: fields.CSV: 1 line could not be read and was left out; the first, at line 3, it holds 2 samples
text.BIN|compass-bin|1|Warning: text.BIN holds 22 bytes in 1 place (the first at byte 957), 1 line of text among them, where no hit starts; they were passed over.
missing.BIN|compass-bin|2|Can't read the data file "missing.BIN".
CASES

# A folder whose first file cannot be read and whose last has pulses of
# another length: the second is read, the others are said.
mkdir -p mixed/data
cp bad/huge.adw mixed/data/a.adw
cp abcd-adw/data/sample_000002.adw mixed/data/b.adw
python3 -c "
import struct, sys
open(sys.argv[1], 'wb').write(struct.pack('<QBIB', 0, 0, 50, 0) + bytes(100))" mixed/data/c.adw
(cd mixed && "$TREMOLA_BATCH_BIN" --all-records "${adc[@]}" > out.txt 2> err.txt)
grep -q "^Measurement: 3 abcd-adw files in data" mixed/out.txt && grep -q "^Files read: 1 of 3 present" mixed/out.txt &&
  grep -q "^Pulses: 100," mixed/out.txt && grep -qF "Warning: data/a.adw says its first waveform holds 2000000" mixed/err.txt &&
  grep -qF "data/c.adw: its pulses are not those of data/b.adw (50 samples where that file's have 83); not read." \
    mixed/err.txt
check "a bad first file and one of another length: said, the good one read" $? \
  "($(grep -v '^Note' mixed/err.txt | tr '\n' ' '))"

# Every method, the scan, the bands and the pulses by the line: the same
# result files from compass-bin as from the text records but the quality
# table's file names and the run record.
"$TREMOLA_SAMPLE_MAKER" --out true_awd --files 100 --photostatistics --format awd "${adc[@]}" > /dev/null
everything=(--all-records --method all --scan 10:20 "${bands[@]}" --separate --out all)
(cd true_awd && "$TREMOLA_BATCH_BIN" "${everything[@]}" > out.txt 2>&1)
(cd true && "$TREMOLA_BATCH_BIN" "${everything[@]}" "${adc[@]}" > out.txt 2>&1)
differing=$(cd true_awd/all && find . -type f | sort | while read -r f; do
  cmp -s "$f" "../../true/all/$f" || echo "$f"; done | tr '\n' ' ')
[ "$differing" = "./output/quality.csv ./output/run.json " ] && [ -s true/all/output/methods.csv ]
check "every method, scan, bands and separation: the text records' files" $? "($differing)"

# --baseline on the text records: auto gives each band's FoM as the
# digitizers' files read with auto; a fixed 0 V leaves the results as they
# were; a baseline beyond a million volts is refused.
(cd true_awd && "$TREMOLA_BATCH_BIN" --all-records "${bands[@]}" --baseline auto --out auto > /dev/null 2>&1)
cmp -s true_awd/auto/output/fom_bands.csv true/auto/output/fom_bands.csv
check "text records, --baseline auto: the bands of compass-bin's auto baseline" $?
(cd true_awd && "$TREMOLA_BATCH_BIN" --all-records --baseline 0 --out zero > /dev/null 2>&1 &&
   "$TREMOLA_BATCH_BIN" --all-records --out plain > /dev/null 2>&1)
same=0
for file in "${results[@]}"; do cmp -s "true_awd/zero/$file" "true_awd/plain/$file" || same=1; done
[ "$same" = 0 ]
check "text records, --baseline 0: the results without it" $?
(cd true_awd && "$TREMOLA_BATCH_BIN" --all-records --baseline 2e6 --out far > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] &&
  grep -qF -- "--baseline 2e+06 for the DC440 record files: give a number of volts within 1000000 of 0." true_awd/err.txt
check "text records: a baseline beyond a million volts refused" $? "(status $status)"

# Ctrl-C while a long file is read (three passes of about a second each
# here): status 130, said, and no result file. SIGINT comes once the run
# has made its output folder, and a little later.
mkdir -p stop/data
{ head -c 2 thirty/data/sample_000001.BIN
  for _ in $(seq 1 40); do for f in thirty/data/*.BIN; do tail -c +3 "$f"; done; done; } > stop/data/run.BIN
(cd stop && exec "$TREMOLA_BATCH_BIN" --all-records --scan 0:30 "${bands[@]}" --separate --pulses p.csv "${adc[@]}" \
   > out.txt 2> err.txt) &
pid=$!
for _ in $(seq 1 1000); do [ -d stop/output ] && break; sleep 0.01; done
sleep 0.3
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] && grep -q "^Interrupted: " stop/err.txt && [ ! -e stop/output/mereni_spektrum.csv ] &&
  [ ! -e stop/p.csv ] && ! ls stop stop/output | grep -q '\.tmp$'
check "Ctrl-C in a long file: status 130, no result file" $? "(status $status: $(tail -1 stop/err.txt))"

# A calibration source's PATH read as --data is.
(cd compass-bin && "$TREMOLA_BATCH_BIN" --calibrate cs137=data "${adc[@]}" > cal.txt 2> calerr.txt)
grep -q "^Calibration source cs137: 3 compass-bin files in data" compass-bin/cal.txt &&
  grep -q "files read: 3 of 3 present (0 missing), pulses: 300" compass-bin/cal.txt
check "a calibration source's files through the same readers" $? "($(head -2 compass-bin/cal.txt | tr '\n' ' '))"

checks_done "digitizer files: "
