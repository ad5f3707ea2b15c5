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

# Options as the help defines them: lines "  -h, --help ...", "  --offset N ...".
help_options() { grep -E '^  -' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u; }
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
