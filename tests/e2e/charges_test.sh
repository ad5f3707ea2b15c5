#!/usr/bin/env bash
# tremola-batch --all-records on charges without waveforms (the digitizer's
# firmware PSD): the sample maker writes one pulse set as ABCD events
# (abcd-ade) and as CoMPASS files with energy and energy short and no
# waveforms (compass-bin and compass-csv), with the same charges. Measured
# with bands, the separation line and the per-pulse table: the outputs say
# charges, not volts; neutrons and gammas separate in the upper bands; the
# line's classes agree with the maker's truth; every format gives the same
# results. Then pulses whose charges give no value, counted as bad,
# CoMPASS's flags on charges, and the options that need waveforms or volts
# and a calibration source of charges, refused.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

bands=(--bands 500,1000,2000,4000,8000,16000)
run=(--all-records "${bands[@]}" --separate --pulses p.csv --png f.png --threads 2)
"$TREMOLA_SAMPLE_MAKER" --out ade --files 20 --format abcd-ade --truth > /dev/null
"$TREMOLA_SAMPLE_MAKER" --out bin --files 20 --format compass-bin --no-waveforms --truth > /dev/null
"$TREMOLA_SAMPLE_MAKER" --out csv --files 20 --format compass-csv --no-waveforms --truth > /dev/null
for set in ade bin csv; do
  # The truth beside the data: a .csv in data/ would be one of compass-csv's files.
  mv "$set/data/truth.csv" "$set/truth.csv"
  (cd "$set" && "$TREMOLA_BATCH_BIN" "${run[@]}" > out.txt 2> err.txt)
  status=$?
  [ "$status" = 0 ] && grep -q "^Pulses: 2000, bad pulses: 0" "$set/out.txt" &&
    grep -q "^Largest qlong: [0-9]* ADC charge units" "$set/out.txt" &&
    grep -q "^Charges without waveforms: PSD value (qlong - qshort) / qlong" "$set/out.txt" &&
    grep -q "^band (ADC charge units)" "$set/out.txt" && ! grep -q "band (V)" "$set/out.txt" &&
    grep -q "^No pulses by the line: charges without waveforms have no samples" "$set/out.txt" &&
    ! grep -v -e '^Note: ' -e '^No picture f.png with --all-records' "$set/err.txt" | grep -q .
  check "$set: measured, the summary and the tables in charge units" $? \
    "(status $status: $(grep -v -e '^Note' -e '^No picture' "$set/err.txt" | head -1))"
  head -1 "$set/p.csv" | grep -q "^index,file,pulse,time_ps,qlong_adc,ratio,row,column,good,class,flags$" &&
    [ "$(wc -l < "$set/p.csv")" = 2001 ]
  check "$set: the pulse table's amplitude column is qlong in ADC units" $? "($(head -1 "$set/p.csv"))"
  head -1 "$set/output/fom_bands.csv" | grep -q "^min_charge,max_charge," &&
    head -1 "$set/output/separation.csv" | grep -q "^min_charge,max_charge," &&
    grep -q '"amplitude": "qlong, ADC charge units"' "$set/output/run.json" &&
    grep -q '"bands_charge": \[500, 1000, 2000, 4000, 8000, 16000\]' "$set/output/run.json" &&
    ! grep -q '"bands_v"' "$set/output/run.json"
  check "$set: band tables and run.json in charge units" $?
  [ -s "$set/f_psd.png" ] && [ -s "$set/f_bands.png" ] && [ -s "$set/f_hist.png" ]
  check "$set: the band pictures drawn" $?
  # The line's classes against the maker's truth: a pulse the line classifies
  # and the truth names agree for nearly all.
  awk -F, 'FNR == 1 { next } NR == FNR { truth[$1] = $2; next }
           $10 != "unclassified" && ($1 in truth) { n++; if ($10 == truth[$1]) same++ }
           END { exit !(n > 1500 && same >= 0.97 * n) }' "$set/truth.csv" "$set/p.csv"
  check "$set: the separation line's classes agree with the truth" $?
done
# Neutrons and gammas separate in the bands from 2000 up.
awk -F, 'NR > 1 && $1 >= 2000 { n++; if ($8 != "" && $8 + 0 > 0.5) good++ } END { exit !(n == 3 && good == 3) }' \
  ade/output/fom_bands.csv
check "FoM above 0.5 in every band from 2000 ADC charge units up" $? "($(cut -d, -f1,2,8 ade/output/fom_bands.csv | tr '\n' ' '))"

# The same charges give the same results from every format. The time stamps
# differ: ABCD's count 1 ns as the file gives no clock, CoMPASS's ps.
results=(output_full/mereni__16_2.csv output/mereni__16__2_c.csv output/mereni_spektrum.csv output/fom_bands.csv
         output/separation.csv)
for set in bin csv; do
  same=0
  for file in "${results[@]}"; do cmp -s "ade/$file" "$set/$file" || same=1; done
  cmp -s <(cut -d, -f1-3,5- ade/p.csv) <(cut -d, -f1-3,5- "$set/p.csv") || same=1
  check "$set: the map files, spectrum, band tables and pulse table (but the stamps) as abcd-ade's" $same
done

# Pulses whose charges give no value: qlong 0, qshort above qlong; and a
# qlong at the charge range. Each counted as bad, no made-up value.
mkdir -p bad/data
python3 - bad/data/run.ade <<'PY'
import struct, sys
events = [(300, 1000), (0, 0), (1001, 1000), (200, 700), (10, 65535)]
with open(sys.argv[1], "wb") as f:
    for i, (qs, ql) in enumerate(events):
        f.write(struct.pack("<QHHHBB", 1000 * (i + 1), qs, ql, 0, 1, 0))
PY
(cd bad && "$TREMOLA_BATCH_BIN" --all-records --charge-range 65535 --pulses p.csv > out.txt 2> err.txt)
status=$?
[ "$status" = 1 ] && grep -q "^Pulses: 5, bad pulses: 3$" bad/out.txt &&
  [ "$(awk -F, 'NR > 1 { print $5 "," $6 "," $9 }' bad/p.csv | tr '\n' ' ')" = \
    "1000,179.2,1 0,nan,0 1000,nan,0 700,182.85715,1 65535,255.96094,0 " ]
check "charges that give no value, and qlong at the range: bad pulses" $? \
  "(status $status: $(grep Pulses bad/out.txt); $(awk -F, 'NR > 1 { print $5 "," $6 "," $9 }' bad/p.csv | tr '\n' ' '))"

# CoMPASS's own flags still flag pulses of charges: pile-up and saturation
# are counted and left out of the sums, the table keeps their flags.
mkdir -p flags/data
python3 - flags/data/run.BIN <<'PY'
import struct, sys
hits = [(300, 1000, 0), (300, 1000, 0x8000), (300, 1000, 0x80), (200, 700, 0)]
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<H", 0xCAE0 | 0x1 | 0x4))
    for i, (qs, ql, flags) in enumerate(hits):
        f.write(struct.pack("<HHQHHI", 0, 1, 1000000 * (i + 1), ql, qs, flags))
PY
(cd flags && "$TREMOLA_BATCH_BIN" --all-records --pulses p.csv > out.txt 2> err.txt)
status=$?
[ "$status" = 1 ] && grep -q "^Quality flags: pileup 1, saturated 1, baseline 0, unreadable 0" flags/out.txt &&
  [ "$(awk -F, 'NR > 1 { print $NF }' flags/p.csv | tr '\n' ' ')" = "0 1 2 0 " ]
check "charges: CoMPASS's pile-up and saturation flags flag pulses" $? \
  "(status $status: $(grep '^Quality' flags/out.txt); $(awk -F, 'NR > 1 { print $NF }' flags/p.csv | tr '\n' ' '))"

# What needs waveforms or volts is refused with one line, nothing written.
while IFS='|' read -r options message; do
  rm -rf ade/output ade/output_full
  read -ra args <<< "$options"
  (cd ade && "$TREMOLA_BATCH_BIN" --all-records "${args[@]}" > out.txt 2> err.txt)
  status=$?
  [ "$status" = 2 ] && grep -qF -- "$message" ade/err.txt && [ "$(wc -l < ade/err.txt)" -le 2 ] &&
    [ ! -e ade/output/quality.csv ]
  check "charges with $options: refused" $? "(status $status: $(head -1 ade/err.txt))"
done <<'CASES'
--scan 10:20|--scan needs waveforms or volts: data/sample_000001.ade holds charges without waveforms (abcd-ade)
--offset 20|--offset needs waveforms or volts
--method pga|--method needs waveforms or volts
--method all|--method needs waveforms or volts
--min-volts 0.2|--min-volts needs waveforms or volts
--kev-per-volt 500|--kev-per-volt needs waveforms or volts
--calibrate cs137=../bin/data|--calibrate needs waveforms or volts
CASES
rm -rf ade/output ade/output_full
(cd ade && "$TREMOLA_BATCH_BIN" --calibrate cs137=data > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] && grep -qF "The calibration source cs137: data/sample_000001.ade holds charges without waveforms (abcd-ade); a calibration needs waveforms" ade/err.txt &&
  [ ! -e ade/output/calibration.csv ]
check "a calibration source of charges: refused" $? "(status $status: $(head -1 ade/err.txt))"
"$TREMOLA_SAMPLE_MAKER" --out wave --files 1 --format compass-bin > /dev/null
(cd wave && "$TREMOLA_BATCH_BIN" --all-records --charge-range 1000 > out.txt 2> err.txt)
status=$?
[ "$status" = 2 ] && grep -qF -- "--charge-range: the files of --data hold waveforms" wave/err.txt
check "--charge-range with waveforms: refused" $? "(status $status: $(head -1 wave/err.txt))"

checks_done "charges: "
