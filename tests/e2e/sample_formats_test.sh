#!/usr/bin/env bash
# The sample maker's digitizer formats: refused values, the files each
# format writes (names in file order, sizes from their layouts, nothing left
# half-written), and --format awd alone writing exactly the usual set.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_SAMPLE_MAKER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

while IFS='|' read -r args message; do
  rm -rf set
  # shellcheck disable=SC2086
  "$TREMOLA_SAMPLE_MAKER" --out set $args > out.txt 2> err.txt
  status=$?
  [ "$status" = 2 ] && grep -qF "$message" err.txt && grep -q "^usage: tremola-sample-data" err.txt &&
    [ ! -s out.txt ] && [ ! -e set ]
  check "sample maker refuses $args" $? "(status $status: $(head -1 err.txt))"
done <<CASES
--format compass|invalid format "compass" for --format: give awd, compass-bin, compass-csv, wavedump, wavedump-ascii, abcd-adw or abcd-ade.
--format auto|invalid format "auto"
--adc-bits 7|invalid ADC bits "7" for --adc-bits: give a whole number from 8 to 16.
--adc-bits 17|invalid ADC bits "17"
--adc-bits 12.5|invalid ADC bits "12.5"
--vpp 0|invalid input range "0" for --vpp: give a number of volts above 0.
--vpp abc|invalid input range "abc"
--vpp inf|invalid input range "inf"
--baseline x|invalid baseline "x" for --baseline: give a number of ADC counts.
--baseline 70000 --adc-bits 16|the baseline 70000 lies outside the 16-bit ADC's counts 0 to 65535.
--baseline 16384|the baseline 16384 lies outside the 14-bit ADC's counts 0 to 16383.
--baseline -1|the baseline -1 lies outside
--format|option --format needs a value.
CASES

# Each format: 3 files named in file order, of the sizes their layouts give
# for 100 pulses of 83 samples.
while read -r format first size; do
  rm -rf set
  "$TREMOLA_SAMPLE_MAKER" --out set --files 3 --format "$format" > out.txt 2> err.txt
  status=$?
  names=$(cd set/data && ls | tr '\n' ' ')
  [ "$status" = 0 ] && [ ! -s err.txt ] && grep -q "^tremola-sample-data: $format files in set" out.txt
  check "$format: written" $? "(status $status: $(head -1 err.txt))"
  [ "$(echo "$names" | cut -d' ' -f1)" = "$first" ] && [ "$(ls set/data | wc -l)" = 3 ]
  check "$format: three files, $first first" $? "($names)"
  if [ "$size" != - ]; then
    [ "$(stat -c %s "set/data/$first")" = "$size" ]
    check "$format: $size bytes a file" $? "($(stat -c %s "set/data/$first"))"
  fi
  ! ls set/data | grep -q '\.tmp$'
  check "$format: no temporary file left" $?
done <<FORMATS
compass-bin sample_000001.BIN 19102
compass-csv sample_000001.CSV -
wavedump sample_000001.dat 19000
wavedump-ascii sample_000001.txt -
abcd-adw sample_000001.adw 34600
abcd-ade sample_000001.ade 1600
FORMATS

# Quantized record files read back as the same pulses as the other formats
# (the tests in tests/input/formats show it); unquantized, --format awd is
# the usual set byte for byte.
"$TREMOLA_SAMPLE_MAKER" --out plain --files 3 --cache --truth > /dev/null
"$TREMOLA_SAMPLE_MAKER" --out awd --files 3 --cache --truth --format awd > /dev/null
diff -r plain awd > /dev/null
check "--format awd alone writes the usual set" $?
"$TREMOLA_SAMPLE_MAKER" --out quantized --files 3 --cache --adc-bits 16 --vpp 4 --baseline 60000 > /dev/null
! cmp -s "plain/data/DC440 Ch1_1.awd" "quantized/data/DC440 Ch1_1.awd" &&
  grep -q '^0.00024414062' "quantized/data/DC440 Ch1_1.awd"
check "quantized record files hold the ADC's volts" $?
[ -s quantized/data/_data_200.awd ]
check "quantized: the cache is written too" $?

# A file that cannot be written: the reason, status 1, no half-written file.
rm -rf blocked && mkdir blocked && touch blocked/data
"$TREMOLA_SAMPLE_MAKER" --out blocked --files 1 --format abcd-adw > out.txt 2> err.txt
status=$?
[ "$status" = 1 ] && grep -qF "cannot write blocked/data/sample_000001.adw (Not a directory)" err.txt
check "a file that cannot be written is said, with its reason" $? "(status $status: $(head -1 err.txt))"

checks_done "sample formats: "
