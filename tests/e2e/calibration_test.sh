#!/usr/bin/env bash
# tremola-batch --calibrate and --calibration end to end. On Cs-137 and
# Na-22 sample sources of 30,000 pulses each (13 % resolution at the Cs-137
# edge, 950 keVee per volt, 15 keVee offset): the fitted gain within 1 % of
# the truth, the offset within 10 keVee, every edge within 2 % of where the
# truth puts it and of the common line; the report, the file, the figure and
# the run's record. A measurement after the calibration, and one with
# --calibration output/calibration.csv, in keVee, the same bytes; the
# window's pulses with --calibration. A source with too few pulses or an
# edge beyond the amplitudes: status 1, a message, nothing put in place. A
# source folder or a calibration file that cannot be used: status 2.
# TREMOLA_CALIBRATION_SEEDS (default "1") names the seeds of the accuracy
# checks, one line printed per seed; "1 2 3" gives the README's table.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER; no display.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

batch() {  # batch OUT-PREFIX ARGS...: stdout and stderr to PREFIX.out / PREFIX.err
  local prefix=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$prefix.out" 2> "$prefix.err"
  status=$?
}
source_set() {  # source_set DIR SOURCE SEED FILES [OPTIONS...]
  local dir=$1 source=$2 seed=$3 files=$4; shift 4
  "$TREMOLA_SAMPLE_MAKER" --out "$dir" --source "$source" --seed "$seed" --files "$files" "$@" > /dev/null ||
    { echo "FAIL: sample maker $dir"; exit 1; }
}

# ---- The accuracy on 30,000 pulses a source, seed S for Cs-137 and S + 1000
# for Na-22 (the seeds of the fit's own test).
seeds=${TREMOLA_CALIBRATION_SEEDS:-1}
first_seed=${seeds%% *}
for seed in $seeds; do
  source_set "cs$seed" cs137 "$seed" 300 --kev-per-volt 950 --kev-offset 15
  source_set "na$seed" na22 $((seed + 1000)) 300 --kev-per-volt 950 --kev-offset 15
  batch "cal$seed" --calibrate "cs137=cs$seed/data" --calibrate "na22=na$seed/data" --out "r$seed"
  file="r$seed/output/calibration.csv"
  [ "$status" = 0 ] && [ ! -s "cal$seed.err" ] && [ -s "$file" ]
  check "seed $seed: status 0, nothing on stderr, the calibration file" $? "(status $status: $(head -2 "cal$seed.err"))"
  # Line 2 of the truth: kev_per_volt, its error, kev_offset.
  truth=$(sed -n 2p "cs$seed/data/truth_calibration.csv")
  awk -F, -v truth="$truth" -v seed="$seed" '
    BEGIN { split(truth, t, ","); gain = t[1]; offset = t[3] }
    NR == 1 { next }
    {
      k = $1; dk = $2; e = $3; de = $4
      line = ($16 / (($15 - offset) / gain) - 1) * 100   # the edge in volts against the truth, %
      edges = edges sprintf("%s%+.2f", n ? ", " : "", line)
      residuals = residuals sprintf("%s%+.2f", n ? ", " : "", $23 * 100)
      if (!($10 in chi)) { chi[$10] = $12 / $13; order = order sprintf("%s%.2f", n ? ", " : "", $12 / $13) }
      if (line > 2 || line < -2 || $23 > 0.02 || $23 < -0.02) bad = 1
      n++
    }
    END {
      printf "seed %s: gain %.1f +/- %.1f (%+.2f %%), offset %.1f +/- %.1f (%+.1f), edges against the truth %s %%, alone against the line %s %%, chi2/ndf %s\n",
        seed, k, dk, (k / gain - 1) * 100, e, de, e - offset, edges, residuals, order
      ok = n == 3 && !bad && k > 0.99 * gain && k < 1.01 * gain && e > offset - 10 && e < offset + 10
      exit !ok
    }' "$file"
  check "seed $seed: gain within 1 %, offset within 10 keVee, the three edges and residuals within 2 %" $?
done

# ---- What the calibration run says and writes (the first seed's run).
cal=cal$first_seed
r=r$first_seed
grep -q '^Calibration source cs137: record files DC440 Ch1_N.awd in cs[0-9]*/data, N = 1..300, ' "$cal.out" &&
  grep -q '^  files read: 300 of 300 present (0 missing), pulses: 30000, ' "$cal.out" &&
  grep -q '^Energy calibration from Compton edges: 2 sources, 3 edges, fitted together$' "$cal.out" &&
  grep -qE '^  keVee = [0-9.]+ \+/- [0-9.]+ per volt x V \+[0-9.]+ \+/- [0-9.]+ keVee \(correlation -0\.[0-9]+\)$' "$cal.out" &&
  grep -qE '^na22 +1274\.5 +1061\.7 ' "$cal.out" &&
  grep -qx "Calibration written to $r/output/calibration.csv" "$cal.out"
check "calibration: the sources, the report and the file on the console" $?
[ "$(head -c 8 "$r/output/calibration.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
  grep -qx "[A-Za-z ]* written to $r/output/calibration.png" "$cal.out"
check "calibration: its figure output/calibration.png without --png" $?
python3 - "$r/output/run.json" "$r/output/calibration.csv" "$first_seed" <<'PY'
import json, sys
record = json.load(open(sys.argv[1]))
first = open(sys.argv[2]).read().split("\n")[1].split(",")
seed = sys.argv[3]
s = record["settings"]
assert record["files"] == ["output/calibration.csv", "output/calibration.png"], record["files"]
assert s["calibrate"] == ["cs137=cs%s/data" % seed, "na22=na%s/data" % seed], s
assert s["kev_per_volt"] == float(first[0]) and s["kev_offset"] == float(first[2]), (s, first[:4])
assert record["input"]["pulses"] == 60000 and "folder" not in record["input"], record["input"]
assert record["exit_status"] == 0
PY
check "calibration: run.json names its sources, the calibration as its file holds it and its two files" $?

# ---- The calibration before a measurement, and the measurement with the
# stored calibration: keVee band edges, tables and pictures, the same bytes.
"$TREMOLA_SAMPLE_MAKER" --out s --seed 1 > /dev/null || { echo "FAIL: sample maker s"; exit 1; }
bands="--bands 50,100,200,400"
# shellcheck disable=SC2086
batch both --calibrate "cs137=cs$first_seed/data" --calibrate "na22=na$first_seed/data" --all-records --data s/data \
  $bands --png a.png --figures png,pdf --out A
[ "$status" = 0 ] && cmp -s A/output/calibration.csv "$r/output/calibration.csv" &&
  [ "$(grep -c '^Measurement: ' both.out)" = 1 ] && grep -q '^band (keVee) ' both.out &&
  grep -q 'keVee' <(pdftotext a_calibration.pdf -) && grep -q 'Cs-137' <(pdftotext a_calibration.pdf -) &&
  grep -q 'amplitude (keVee)' <(pdftotext a_bands.pdf -) && grep -q '50–100 keVee' <(pdftotext a_hist.pdf -)
check "calibration then measurement: the same calibration, bands and pictures in keVee" $? "(status $status: $(head -2 both.err))"
# shellcheck disable=SC2086
batch stored --all-records --data s/data --calibration A/output/calibration.csv $bands --png b.png --figures pdf --out B
[ "$status" = 0 ] && grep -q "^Energy scale from A/output/calibration.csv: keVee = " stored.out &&
  grep -q '^band (keVee) ' stored.out && grep -q '^50\.000000,100\.000000,' B/output/fom_bands.csv &&
  grep -q 'amplitude (keVee)' <(pdftotext b_psd.pdf -) && grep -q 'amplitude (keVee)' <(pdftotext b_bands.pdf -)
check "--calibration output/calibration.csv --bands 50,100,200,400: keVee in the tables and figures" $? \
  "(status $status: $(head -2 stored.err))"
cmp -s A/output/fom_bands.csv B/output/fom_bands.csv && cmp -s A/output/separation.csv B/output/separation.csv &&
  [ "$(sed -n '/^FoM by amplitude band/,/^Separation table/p' both.out)" = \
    "$(sed -n '/^FoM by amplitude band/,/^Separation table/p' stored.out | sed 's#B/output#A/output#')" ]
check "the measurement after a calibration is the one with --calibration of its file, byte for byte" $?
python3 - B/output/run.json A/output/calibration.csv <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["settings"]
first = open(sys.argv[2]).read().split("\n")[1].split(",")
assert s["calibration_file"] == "A/output/calibration.csv", s
assert s["kev_per_volt"] == float(first[0]) and s["kev_offset"] == float(first[2]), s
PY
check "--calibration: the file and its values in run.json" $?
(cd s && env -u DISPLAY "$TREMOLA_BATCH_BIN" --calibration ../A/output/calibration.csv $bands > ../window.out 2>&1)
status=$?
[ "$status" = 0 ] && grep -q '^band (keVee) ' window.out && grep -q '^50\.000000,100\.000000,' s/output/fom_bands.csv
check "--calibration on the window's pulses: keVee bands" $? "(status $status)"

# ---- No calibration: a clear message, status 1, the run before in place.
source_set few cs137 5 5
source_set far cs137 6 50 --kev-per-volt 300
cp "$r/output/calibration.csv" before.csv
cp "$r/output/run.json" before.json
while IFS='|' read -r name args message; do
  # shellcheck disable=SC2086
  batch fail $args --out "$r"
  [ "$status" = 1 ] && grep -qF "$message" fail.err &&
    grep -q '^No calibration: no result file of this run was put in place' fail.err &&
    ! grep -q '^Measurement: ' fail.out && cmp -s before.csv "$r/output/calibration.csv" &&
    cmp -s before.json "$r/output/run.json" && [ -z "$(find "$r" -name '*.tmp')" ]
  check "$name: status 1, the reason, nothing put in place" $? "(status $status: $(head -3 fail.err))"
done <<CASES
too few pulses|--calibrate cs137=few/data|Calibration failed: cs137: 500 good pulses in its spectrum, too few for a calibration (at least 1000).
an edge beyond the amplitudes|--calibrate cs137=far/data|Calibration failed: cs137: its 477.4 keVee Compton edge lies at about
too few pulses before a measurement|--calibrate na22=na$first_seed/data --calibrate cs137=few/data --all-records --data s/data|too few for a calibration
CASES

# ---- Inputs that cannot be used: status 2, nothing read or written.
mkdir empty
printf 'kev_per_volt,kev_offset\n950,15\n' > short.csv
while IFS='|' read -r name args message; do
  # shellcheck disable=SC2086
  batch bad $args --out "$r"
  [ "$status" = 2 ] && [[ "$(head -1 bad.err)" == "$message"* ]] && cmp -s before.json "$r/output/run.json"
  check "$name: status 2 and the reason" $? "(status $status: $(head -2 bad.err))"
done <<CASES
a source folder that is not there|--calibrate cs137=nowhere|Can't read the folder "nowhere" of the calibration source cs137.
a source folder without record files|--calibrate cs137=empty|No record files "DC440 Ch1_N.awd" in the folder "empty" of the calibration source cs137: nothing to calibrate from.
a calibration file that is not there|--all-records --data s/data --calibration none.csv|none.csv: cannot open the calibration file (No such file or directory).
a file that is no calibration|--all-records --data s/data --calibration short.csv|short.csv: 
CASES

checks_done
