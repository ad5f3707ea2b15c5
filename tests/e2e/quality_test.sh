#!/usr/bin/env bash
# Pulse quality in tremola-batch --all-records, end to end: on sample sets
# with 5 % pile-up and 2 % clipped pulses the per-pulse table's flags, joined
# with truth.csv on the index, catch the damaged pulses and leave the clean
# ones; leaving the flagged pulses out gives back the clean set's FoM per
# band; damaged record files give no good pulse; the counts agree in the
# summary, output/quality.csv, run.json and the table; --separate writes the
# pulses left out to output/rejected.awd, and --keep-flagged counts them.
# No display needed. Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
batch() {  # batch PREFIX ARGS...: stdout and stderr to PREFIX.out / PREFIX.err
  local prefix=$1; shift
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > "$prefix.out" 2> "$prefix.err"
  status=$?
}
sample_set() {  # sample_set DIR ARGS...
  local dir=$1; shift
  "$TREMOLA_SAMPLE_MAKER" --out "$dir" --truth "$@" > /dev/null || { echo "FAIL: sample maker $*"; exit 1; }
}
bands=0.05,0.1,0.2,0.4,0.8,1.8

# ---- The damaged pulses found: the table's flags joined with the truth.
# Rates in percent of the pulses the truth marks: pile-up flagged as such,
# clipped flagged as saturated, clean (no damage) flagged at all.
rates() {  # rates TABLE TRUTH: "pileup_flagged pileup saturated_flagged saturated clean_flagged clean"
  awk -F, 'FNR == 1 { next }
           NR == FNR { flags[$1] = $NF; next }
           { f = flags[$1]
             if ($3) { pile++; pile_hit += int(f / 1) % 2 }
             if ($4) { sat++; sat_hit += int(f / 2) % 2 }
             if (!$3 && !$4 && !$5) { clean++; clean_hit += f != 0 } }
           END { print pile_hit + 0, pile + 0, sat_hit + 0, sat + 0, clean_hit + 0, clean + 0 }' "$1" "$2"
}
echo "seed photostatistics  pile-up flagged      clipped flagged      clean flagged"
for set in "1" "2" "1 --photostatistics"; do
  read -r seed photo <<< "$set"
  dir="$work/damaged$seed${photo:+p}"
  # shellcheck disable=SC2086
  sample_set "$dir" --seed "$seed" --pileup 0.05 --saturation 0.02 $photo
  cd "$dir"
  batch run --all-records --pulses p.csv
  [ "$status" = 0 ] && [ "$(head -1 data/truth.csv)" = "pulse,class,pileup,saturated,baseline" ]
  check "seed $seed${photo:+ $photo}: status 0, a truth table with the damage" $? "(status $status: $(head -3 run.err))"
  read -r pile_hit pile sat_hit sat clean_hit clean <<< "$(rates p.csv data/truth.csv)"
  printf "%4d %-15s %5d of %5d %5.1f %%  %5d of %5d %5.1f %%  %4d of %5d %4.2f %%\n" "$seed" "${photo:+yes}" \
    "$pile_hit" "$pile" "$(awk -v a="$pile_hit" -v b="$pile" 'BEGIN { print 100 * a / b }')" \
    "$sat_hit" "$sat" "$(awk -v a="$sat_hit" -v b="$sat" 'BEGIN { print 100 * a / b }')" \
    "$clean_hit" "$clean" "$(awk -v a="$clean_hit" -v b="$clean" 'BEGIN { print 100 * a / b }')"
  # About 5 % of 20000, and 2 % plus the pulses that reach the clip level anyway.
  [ "$pile" -gt 850 ] && [ "$sat" -gt 600 ] && [ $((pile + sat + clean)) -ge 19000 ]
  check "seed $seed${photo:+ $photo}: the truth marks the damage" $? "($pile pile-up, $sat clipped, $clean clean)"
  [ $((pile_hit * 100)) -ge $((pile * 95)) ]
  check "seed $seed${photo:+ $photo}: at least 95 % of the pile-up flagged" $? "($pile_hit of $pile)"
  [ $((sat_hit * 100)) -ge $((sat * 99)) ]
  check "seed $seed${photo:+ $photo}: at least 99 % of the clipped pulses flagged" $? "($sat_hit of $sat)"
  [ $((clean_hit * 1000)) -le $((clean * 5)) ]
  check "seed $seed${photo:+ $photo}: at most 0.5 % of the clean pulses flagged" $? "($clean_hit of $clean)"
done

# ---- The counts agree: summary, quality.csv, run.json and the table.
cd "$work/damaged1"
table_counts=$(awk -F, 'NR > 1 { f = $NF; n++; p += f % 2; s += int(f / 2) % 2; b += int(f / 4) % 2;
                                 u += int(f / 8) % 2; any += f != 0 }
                        END { print n, p, s, b, u, any, n - any }' p.csv)
csv_total=$(awk -F, '$1 == "total" { print $3, $4, $5, $6, $7, $8, $9 }' output/quality.csv)
json_counts=$(python3 -c '
import json
q = json.load(open("output/run.json"))["quality"]
print(q["pulses"], *[f["pulses"] for f in q["flags"]], q["flagged"], q["kept"])')
summary=$(sed -n 's/^Quality flags: pileup \([0-9]*\), saturated \([0-9]*\), baseline \([0-9]*\), unreadable \([0-9]*\)$/\1 \2 \3 \4/p' run.out)
kept_line=$(sed -n 's/^Pulses flagged: \([0-9]*\), kept: \([0-9]*\) (the flagged pulses are left out.*/\1 \2/p' run.out)
read -r n p s b u any kept <<< "$table_counts"
[ "$csv_total" = "$table_counts" ] && [ "$json_counts" = "$table_counts" ] && [ "$summary" = "$p $s $b $u" ] &&
  [ "$kept_line" = "$any $kept" ] && [ "$n" = 20000 ] && grep -q "^Pulses: 20000, bad pulses: [0-9]* of the $kept kept$" run.out
check "the counts agree in the table, quality.csv, run.json and the summary" $? \
  "(table $table_counts; csv $csv_total; json $json_counts; summary $summary / $kept_line)"
[ "$(wc -l < output/quality.csv)" = 202 ] && [ "$(head -1 output/quality.csv)" = \
  "file,name,pulses,pileup,saturated,baseline,unreadable,flagged,kept" ] &&
  [ "$(sed -n 2p output/quality.csv | cut -d, -f1-3)" = "1,data/DC440 Ch1_1.awd,100" ] &&
  awk -F, 'NR > 1 && $1 != "total" { for (c = 4; c <= 9; c++) sum[c] += $c } $1 == "total" { for (c = 4; c <= 9; c++) if (sum[c] != $c) exit 1 }' output/quality.csv
check "quality.csv: a row per file that add up to the total row" $?
python3 -c '
import json
s = json.load(open("output/run.json"))["settings"]
assert s["keep_flagged"] == 0, s' && grep -q '"output/quality.csv"' output/run.json
check "run.json: keep_flagged 0, quality.csv among the files" $?

# ---- Leaving the flagged pulses out gives back the clean set's FoM per
# band within its uncertainty; kept, they are counted where the line puts them.
fom_of() {  # fom_of FOM_BANDS.CSV: "fom error" per band, one band a line; "- -" where no fit
  awk -F, 'NR > 1 { if ($8 == "") print "- -"; else printf "%.3f %.3f\n", $8, $9 }' "$1"
}
sample_set "$work/clean1p" --seed 1 --photostatistics
cd "$work/clean1p" && batch clean --all-records --bands "$bands" --pulses c.csv &&
  cp output/fom_bands.csv "$work/fom_clean.csv" && cp c.csv data/truth.csv "$work/"
cd "$work/damaged1p"
batch flagged --all-records --bands "$bands" --separate --pulses f.csv && cp output/fom_bands.csv "$work/fom_flagged.csv"
cp output/rejected.awd "$work/rejected.awd"
batch kept --all-records --bands "$bands" --separate --pulses k.csv --keep-flagged &&
  cp output/fom_bands.csv "$work/fom_kept.csv"
# The share of each band's classified pulses that the line puts in the
# other class than the truth table.
wrong_of() {  # wrong_of TABLE: percent per band, one band a line
  awk -F, -v edges="$bands" 'BEGIN { n = split(edges, e, ",") }
    NR == FNR { if (FNR > 1) truth[$1] = $2; next }
    FNR > 1 && $(NF - 1) != "unclassified" {
      for (b = 1; b < n; b++) if ($5 > e[b] && $5 <= e[b + 1]) { all[b]++; wrong[b] += $(NF - 1) != truth[$1] } }
    END { for (b = 1; b < n; b++) printf "%.2f\n", 100 * wrong[b] / all[b] }' "$work/truth.csv" "$1"
}
echo "band (V)   FoM, clean set    flagged left out  flagged kept      wrong: clean  left out  kept"
paste -d' ' <(awk -F, 'NR > 1 { printf "%.2f-%.2f\n", $1, $2 }' "$work/fom_clean.csv") <(fom_of "$work/fom_clean.csv") \
  <(fom_of "$work/fom_flagged.csv") <(fom_of "$work/fom_kept.csv") <(wrong_of "$work/c.csv") <(wrong_of f.csv) \
  <(wrong_of k.csv) |
  awk '{ printf "%-9s  %5s +- %-5s    %5s +- %-5s    %5s +- %-5s    %5s %%   %5s %%  %5s %%\n", $1, $2, $3, $4, $5,
         $6, $7, $8, $9, $10 }'
paste -d' ' <(fom_of "$work/fom_clean.csv") <(fom_of "$work/fom_flagged.csv") |
  awk '$1 != "-" && $3 != "-" { n++; d = $1 - $3; if (d < 0) d = -d; if (d > sqrt($2 * $2 + $4 * $4)) bad++ }
       END { exit !(n == 5 && bad == 0) }'
check "flagged pulses left out: every band's FoM that of the clean set within its uncertainty" $?
paste -d' ' <(wrong_of "$work/c.csv") <(wrong_of f.csv) |
  awk '{ n++; d = $1 - $2; if (d < 0) d = -d; if (d > 0.5) bad++ } END { exit !(n == 5 && bad == 0) }'
check "flagged pulses left out: the line misclassifies as on the clean set, within 0.5 % of each band" $?
! cmp -s "$work/fom_flagged.csv" "$work/fom_kept.csv"
check "--keep-flagged: the flagged pulses are counted in the bands" $?

# --separate: the flagged pulses left out go to rejected.awd, not to the
# pulses by the line; kept, they go by the line and rejected.awd is empty.
flagged=$(awk -F, 'NR > 1 && $NF != 0' f.csv | wc -l)
[ "$flagged" -gt 1000 ] && [ "$(wc -l < "$work/rejected.awd")" = $((flagged * 100)) ] &&
  grep -q "^Rejected pulses: $flagged flagged pulses to output/rejected.awd$" flagged.out &&
  [ -z "$(awk -F, 'NR > 1 && $NF != 0 && $(NF - 1) != "unclassified"' f.csv)" ]
check "--separate: the $flagged flagged pulses to rejected.awd, without a class" $?
by_line() { sed -n 's/^Pulses by the line: \([0-9]*\) gammas .* \([0-9]*\) neutrons .*/\1 \2/p' "$1"; }
classes() { awk -F, 'NR > 1 { n[$(NF - 1)]++ } END { print n["gamma"] + 0, n["neutron"] + 0 }' "$1"; }
[ "$(by_line flagged.out)" = "$(classes f.csv)" ] && [ "$(by_line kept.out)" = "$(classes k.csv)" ] &&
  [ ! -s output/rejected.awd ] && grep -q "^Rejected pulses: 0 flagged pulses" kept.out &&
  grep -q "^Pulses flagged: $flagged, kept: 20000 (--keep-flagged" kept.out
check "--keep-flagged: the flagged pulses by the line too, rejected.awd empty" $?

# ---- Damaged record files: a binary file among the records, a file with
# decimal commas, a file shorter than a pulse give no good pulse, each
# counted as unreadable; a file cut inside a pulse loses that pulse only.
sample_set "$work/files" --seed 3 --files 12
cd "$work/files/data"
head -c 50000 "$TREMOLA_BATCH_BIN" > "DC440 Ch1_3.awd"                         # binary
sed -e '/^#/!s/\./,/' "DC440 Ch1_5.awd" > t && mv t "DC440 Ch1_5.awd"          # decimal commas
awk '/^#/ || n++ < 50' "DC440 Ch1_7.awd" > t && mv t "DC440 Ch1_7.awd"          # 50 sample lines
awk '/^#/ || n++ < 40 * 83 + 30' "DC440 Ch1_9.awd" > t && mv t "DC440 Ch1_9.awd"  # cut inside pulse 41
cd "$work/files"
batch files --all-records --pulses p.csv --threads 2
[ "$status" = 0 ]
check "damaged files: status 0" $? "(status $status: $(head -3 files.err))"
file_row() { awk -F, -v n="$1" '$1 == n { print $3, $7, $8, $9 }' output/quality.csv; }  # pulses unreadable flagged kept
while read -r number what; do
  read -r pulses unreadable flagged kept <<< "$(file_row "$number")"
  good=$(awk -F, -v n="$number" 'NR > 1 && $2 == n && $NF == 0' p.csv | wc -l)
  [ "${pulses:-0}" -gt 0 ] && [ "$unreadable" = "$pulses" ] && [ "$flagged" = "$pulses" ] && [ "$kept" = 0 ] &&
    [ "$good" = 0 ]
  check "damaged files: $what gives no good pulse, each unreadable" $? "($pulses pulses, $unreadable unreadable, $kept kept)"
done <<'EOF'
3 a binary file
5 a file with decimal commas
7 a file shorter than a pulse
EOF
read -r pulses unreadable flagged kept <<< "$(file_row 9)"
[ "$pulses $unreadable" = "41 1" ] && [ "$(awk -F, 'NR > 1 && $2 == 9 && int($NF / 8) % 2 { print $3 }' p.csv)" = 41 ]
check "damaged files: a file cut inside pulse 41 loses that pulse only" $? "($(file_row 9))"
[ -z "$(awk -F, 'NR > 1 && $1 != "total" && $1 != 3 && $1 != 5 && $1 != 7 && $1 != 9 && $7 != 0' output/quality.csv)" ]
check "damaged files: the others hold no unreadable pulse" $?
grep -q "^Quality flags: pileup [0-9]*, saturated [0-9]*, baseline [0-9]*, unreadable $(awk -F, '$1 == "total" { print $7 }' output/quality.csv)$" files.out
check "damaged files: the summary counts the unreadable pulses" $? "($(grep '^Quality' files.out))"

checks_done "quality: "
