#!/usr/bin/env bash
# --help and --version of the three programs, their man pages in step with
# --help (the same options, the same version), and the sample maker's
# refused command lines.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BIN:?}" "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"


version=$(sed -n 's/^project(tremola VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ]
check "project version found" $?

# Options as the help defines them: the names that open its lines
# "  -h, --help ...", "  --offset N ...".
help_options() {
  sed -nE 's/^  (-[a-zA-Z], )?(--[a-z][a-z-]*).*/\1 \2/p' | tr -s ', ' '\n' | grep . | sort -u
}
# Options as the man page defines them: the tag line after each .TP.
man_options() {
  sed 's/\\-/-/g' "$1" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' |
    grep -oE '(^|[ "])--?[a-z][a-z-]*' | tr -d ' "' | sort -u
}

while read -r name binary; do
  "$binary" --help > out.txt 2> err.txt
  status=$?
  [ "$status" = 0 ] && grep -q "^usage: $name " out.txt && [ ! -s err.txt ]
  check "$name --help: usage on stdout, status 0" $? "(status $status)"
  "$binary" -h > short.txt 2>&1
  cmp -s out.txt short.txt
  check "$name -h is --help" $?

  "$binary" --version > version.txt 2> err.txt
  status=$?
  [ "$status" = 0 ] && [ "$(cat version.txt)" = "$name $version" ] && [ ! -s err.txt ]
  check "$name --version" $? "($(cat version.txt), status $status)"

  page=$root/man/$name.1
  help_options < out.txt > help_options.txt
  man_options "$page" > man_options.txt
  [ -s help_options.txt ] && diff help_options.txt man_options.txt > options.diff
  check "$name: the man page defines the options --help lists" $? "$(tr '\n' ' ' < options.diff)"
  grep -q "^\.TH .* \"tremola $version\" " "$page"
  check "$name: the man page carries version $version" $?
done <<LIST
tremola $TREMOLA_BIN
tremola-batch $TREMOLA_BATCH_BIN
tremola-sample-data $TREMOLA_SAMPLE_MAKER
LIST

# tremola-batch: every option its help or its man page mentions anywhere is
# one the help lists (no option the program would refuse as unknown or not
# yet available), and the man page names every file the program writes.
"$TREMOLA_BATCH_BIN" --help > out.txt
help_options < out.txt > batch_options.txt
grep -oE '(^|[ (,])--[a-z][a-z-]*' out.txt | tr -d ' (,' | sort -u > help_mentions.txt
comm -23 help_mentions.txt batch_options.txt > unknown.txt
[ ! -s unknown.txt ]
check "tremola-batch --help mentions only its own options" $? "$(tr '\n' ' ' < unknown.txt)"
sed 's/\\-/-/g' "$root/man/tremola-batch.1" | grep -oE '(^|[ "(])--[a-z][a-z-]*' | tr -d ' "(' | sort -u \
  > man_mentions.txt
comm -23 man_mentions.txt batch_options.txt > unknown.txt
[ ! -s unknown.txt ]
check "man tremola-batch mentions only the options --help lists" $? "$(tr '\n' ' ' < unknown.txt)"
MANWIDTH=1000 man -l "$root/man/tremola-batch.1" 2> /dev/null | sed -n '/^FILES/,/^EXIT STATUS/p' > files.txt
for file in output_full/interpolace__O_M.csv output/interpolace__O__M_c.csv output_full/mereni__O_M.csv \
            output/mereni__O__M_c.csv output/mereni_spektrum.csv output/fom_scan.csv output/fom_bands.csv \
            output/separation.csv output/gammas_by_line.awd output/neutrons_by_line.awd FILE_fom.png \
            FILE_psd.png FILE_bands.png FILE_hist.png FILE.csv FILE.h5 FILE.tmp output/run.json \
            output/calibration.csv FILE_calibration.png output/calibration.png \
            output/fom_scan_pga.csv output/fom_bands_pga.csv output/gatti_weights.csv output/methods.csv \
            FILE_methods.png FILE_pga_psd.png output/quality.csv output/rejected.awd; do
  grep -qF "$file" files.txt
  check "man tremola-batch names $file in FILES" $?
done
for status in 0 1 2 3 130; do
  grep -qE "(^|[ ,])$status [a-z]" out.txt && sed -n '/^\.SH EXIT STATUS/,/^\.SH EXAMPLES/p' "$root/man/tremola-batch.1" |
    grep -qx "\.B $status"
  check "tremola-batch exit status $status in --help and the man page" $?
done

# The window program's range argument: still the only other thing it takes.
grep -q "^usage: tremola \[RANGE\]$" <("$TREMOLA_BIN" --help)
check "tremola usage names the range" $?

# The sample maker refuses what it cannot use, says which argument and what
# it accepts, and makes nothing.
while IFS='|' read -r args message; do
  rm -rf set
  # shellcheck disable=SC2086
  "$TREMOLA_SAMPLE_MAKER" --out set $args > out.txt 2> err.txt
  status=$?
  [ "$status" = 2 ] && grep -qF "$message" err.txt && grep -q "^usage: tremola-sample-data" err.txt &&
    [ ! -s out.txt ] && [ ! -e set ]
  check "sample maker refuses $args" $? "(status $status: $(head -1 err.txt))"
done <<CASES
--files abc|invalid file count "abc": give a whole number from 0 to 100000.
--files 100001|invalid file count "100001"
--files -1|invalid file count "-1"
--seed abc|invalid seed "abc": give a whole number from 0 to 18446744073709551615.
--seed -1|invalid seed "-1"
--seed 18446744073709551616|invalid seed "18446744073709551616"
--seed|option --seed needs a value.
--frobnicate|unknown option "--frobnicate".
--pileup 1.5|invalid fraction "1.5" for --pileup: give a number from 0 to 1.
--saturation -0.1|invalid fraction "-0.1" for --saturation
--baseline-shift 5mV|invalid baseline shift "5mV": give millivolts from -1000 to 1000.
--baseline-shift 1001|invalid baseline shift "1001"
--source cs-137|invalid source "cs-137" for --source: give cs137, na22 or co60.
--source line:662|invalid source "line:662"
--source cs137 --kev-per-volt 0|invalid value "0" for --kev-per-volt: give a number above 0 and at most 1000000.
--source cs137 --kev-per-volt nan|invalid value "nan" for --kev-per-volt
--source cs137 --kev-offset 1e5|invalid value "1e5" for --kev-offset: give a number from -10000 to 10000.
--source cs137 --resolution 0.1,2|invalid resolution "0.1,2": give A,B,C
--source cs137 --resolution 0.1,-2,5|invalid resolution "0.1,-2,5"
--kev-per-volt 800|option --kev-per-volt needs --source: it sets a source's calibration.
CASES
"$TREMOLA_SAMPLE_MAKER" --out set --seed 18446744073709551615 --files 0 --cache > /dev/null
[ -s set/data/_data_200.awd ]
check "sample maker takes the largest seed" $?

checks_done
