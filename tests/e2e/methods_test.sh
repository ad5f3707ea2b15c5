#!/usr/bin/env bash
# tremola-batch --method end to end: every method's tables, pulses by its
# line and figures from the window's 200 files are those of a whole
# measurement of the same files, byte for byte, with 1 and 2 threads; a run
# of the pulse gradient alone writes its own files only; weights read back
# with --gatti-weights give the trained run's tables. No display needed.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

batch() {  # batch OUT-PREFIX ARGS...: stdout and stderr to PREFIX.out / PREFIX.err
  local prefix=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$prefix.out" 2> "$prefix.err"
  status=$?
}

"$TREMOLA_SAMPLE_MAKER" --out "$work/s" --photostatistics --seed 2 > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work/s"
bands=0.05,0.1,0.2,0.4,1.8
tables="fom_scan.csv fom_scan_pga.csv gatti_weights.csv methods.csv"
for m in "" _pga _gatti; do tables="$tables fom_bands$m.csv separation$m.csv gammas_by_line$m.awd neutrons_by_line$m.awd"; done
figures="m_fom.png m_pga_fom.png m_methods.png"
for m in "" _pga _gatti; do figures="$figures m${m}_psd.png m${m}_bands.png m${m}_hist.png"; done
by_line() {  # by_line OUTPUT [OUT-DIR/]: the lines of pulses by the line, OUT-DIR/ taken out of their paths
  grep '^Pulses by the line' "$1" | if [ $# = 2 ]; then sed "s#$2##g"; else cat; fi
}

batch window --method all --scan 4:12 --bands "$bands" --separate --png m.png
[ "$status" = 0 ]
check "window's pulses: status 0" $? "(status $status: $(head -3 window.err))"
for threads in 1 2; do
  # The window's pulses are counted unchecked: so are the measurement's here.
  batch "whole$threads" --all-records --keep-flagged --threads "$threads" --method all --scan 4:12 --bands "$bands" \
    --separate --out "whole$threads" --png "whole$threads/m.png"
  differing=""
  for f in $tables; do
    [ -s "output/$f" ] && cmp -s "output/$f" "whole$threads/output/$f" || differing="$differing $f"
  done
  for f in $figures; do
    [ -s "$f" ] && cmp -s "$f" "whole$threads/$f" || differing="$differing $f"
  done
  [ "$status" = 0 ] && [ -z "$differing" ]
  check "$threads thread(s): every method's tables, pulses by the line and figures as the window's" $? \
    "(status $status:$differing)"
  [ "$(by_line window.out)" = "$(by_line "whole$threads.out" "whole$threads/")" ] &&
    [ "$(by_line window.out | wc -l)" = 3 ]
  check "$threads thread(s): a line of pulses by the line per method" $? "($(by_line "whole$threads.out"))"
done

# The pulse gradient alone: its own names, and no file of charge comparison.
batch pga --all-records --method pga --bands "$bands" --out pga --png pga/p.png
[ "$status" = 0 ] && [ -s pga/output/fom_bands_pga.csv ] && [ -s pga/output/separation_pga.csv ] &&
  [ -s pga/p_pga_psd.png ] && [ ! -e pga/output/fom_bands.csv ] && [ ! -e pga/p_psd.png ] &&
  [ ! -e pga/output/methods.csv ] && [ ! -e pga/p_methods.png ]
check "--method pga: its tables and figures under its own names, none of charge comparison's" $? \
  "(status $status: $(ls pga pga/output | tr '\n' ' '))"
grep -q '"method": "pulse gradient",' pga/output/run.json && grep -q '"pga_gap": 8,' pga/output/run.json &&
  ! grep -q '"output/fom_bands.csv"' pga/output/run.json
check "--method pga: run.json names the method, its gap and its files" $?

# The weights read back give the trained run's values to the bit.
batch again --all-records --keep-flagged --method gatti --gatti-weights whole1/output/gatti_weights.csv \
  --bands "$bands" --out again
[ "$status" = 0 ] && cmp -s whole1/output/fom_bands_gatti.csv again/output/fom_bands_gatti.csv &&
  cmp -s whole1/output/separation_gatti.csv again/output/separation_gatti.csv && [ ! -e again/output/gatti_weights.csv ]
check "--gatti-weights: the trained run's band and separation tables" $? "(status $status: $(head -2 again.err))"
grep -q "\"gatti_weights\": \"whole1/output/gatti_weights.csv\"" again/output/run.json &&
  ! grep -q '"train_above_v"' again/output/run.json
check "--gatti-weights: run.json names the file read" $?

checks_done
