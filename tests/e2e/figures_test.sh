#!/usr/bin/env bash
# tremola-batch's figures end to end on the sample set with photoelectron
# statistics: PNG alone by default, at 300 dpi and one column wide; the
# kinds --figures asks for under the names of --png, in the size of
# --figure-size; keVee on the axes when calibrated; the figures of a whole
# measurement; a figure file that cannot be written; a program without its
# figure module; refused values.
# Needs TREMOLA_BATCH_BIN and TREMOLA_SAMPLE_MAKER; no display.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/checks.sh"
: "${TREMOLA_BATCH_BIN:?}" "${TREMOLA_SAMPLE_MAKER:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$TREMOLA_SAMPLE_MAKER" --out "$work" --cache --photostatistics --truth > /dev/null || { echo "FAIL: sample maker"; exit 1; }
cd "$work"
bands=0.05,0.1,0.2,0.4,0.8,1.8
figures="fom psd bands hist"

batch() {  # batch ARGS...: runs in the current folder without a display
  env -u DISPLAY "$TREMOLA_BATCH_BIN" "$@" > out.txt 2> err.txt
  status=$?
}

# By default: PNG figures, 8.6 cm wide at 300 dpi, beside the window's picture.
batch --scan 4:12 --bands $bands --png d.png
[ "$status" = 0 ] && [ -s d.png ]
check "default run: status 0, the window's picture" $? "(status $status: $(head -2 err.txt))"
ok=0
for f in $figures; do
  [ "$(/usr/bin/identify -units PixelsPerInch -format '%w %x' "d_$f.png")" = "1016 300" ] || ok=1
  [ ! -e "d_$f.pdf" ] && [ ! -e "d_$f.svg" ] || ok=1
done
check "default run: every figure a PNG of 1016 pixels (8.6 cm) at 300 dpi, no PDF or SVG" $ok

# Every kind, in the size asked for; the window's picture stays a PNG.
batch --scan 4:12 --bands $bands --png e.png --figures pdf,svg,png --figure-size 17.8x8
[ "$status" = 0 ] && [ -s e.png ] && [ ! -e e.pdf ] && [ ! -e e.svg ]
check "all kinds: status 0, the window's picture a PNG only" $? "(status $status: $(head -2 err.txt))"
ok=0
for f in $figures; do
  for kind in png pdf svg; do
    grep -qx "[A-Za-z ]* written to e_$f.$kind" out.txt || { ok=1; echo "no line for e_$f.$kind"; }
  done
  pdfinfo "e_$f.pdf" | grep -q '^Page size: *504.567 x 226.772 pts' || { ok=1; echo "e_$f.pdf: $(pdfinfo "e_$f.pdf" | grep 'Page size')"; }
  [ "$(/usr/bin/identify -format '%wx%h' "e_$f.png")" = "2102x945" ] || { ok=1; echo "e_$f.png is not 2102x945"; }
  grep -q '<svg[^>]* width="504.566929pt" height="226.771654pt"' "e_$f.svg" && grep -q '<text ' "e_$f.svg" ||
    { ok=1; echo "e_$f.svg"; }
  pdffonts "e_$f.pdf" | grep -q 'TrueType *[A-Za-z-]* *yes' && ! pdffonts "e_$f.pdf" | grep -q 'Type 3' ||
    { ok=1; echo "e_$f.pdf fonts"; }
done
check "all kinds: PNG, PDF and SVG of each figure, 17.8 x 8 cm, the PDF's font embedded TrueType, the SVG's texts text" $ok
grep -q 'tail start (ns after the maximum)' <(pdftotext e_fom.pdf -) &&
  grep -q 'peak-to-valley ratio' <(pdftotext e_bands.pdf -) && grep -q 'counts per cell' <(pdftotext e_psd.pdf -)
check "all kinds: the PDFs' titles are text" $?

# Calibrated: keVee on the amplitude axes.
batch --bands 20,40,80,160,320,720 --kev-per-volt 400 --png k.png --figures pdf
[ "$status" = 0 ] && grep -q 'amplitude (keVee)' <(pdftotext k_psd.pdf -) &&
  grep -q 'amplitude (keVee)' <(pdftotext k_bands.pdf -) && grep -q '20–40 keVee' <(pdftotext k_hist.pdf -)
check "keVee: the axes and the bands in keVee" $? "(status $status)"

# A whole measurement: the figures of its sums, no window's picture.
mkdir -p whole
batch --all-records --bands $bands --out whole --png whole/w.png --figures pdf
[ "$status" = 0 ] && [ -s whole/w_psd.pdf ] && [ -s whole/w_bands.pdf ] && [ -s whole/w_hist.pdf ] &&
  [ ! -e whole/w.png ] && [ ! -e whole/w_psd.png ]
check "whole measurement: the band figures as PDF" $? "(status $status: $(head -2 err.txt))"

# A figure file that cannot be written: status 3 and its message; the
# earlier file stays, and no file of the run is put in place (the run's
# files go in as one set or not at all).
echo "earlier" > f_psd.pdf
ln -sf /dev/full f_psd.pdf.tmp
batch --bands $bands --png f.png --figures png,pdf
[ "$status" = 3 ] && grep -qx "Can't write picture f_psd.pdf: No space left on device" err.txt &&
  [ "$(cat f_psd.pdf)" = earlier ] && [ ! -e f_psd.pdf.tmp ] && [ ! -e f_psd.png ] && [ ! -e f_hist.pdf ] &&
  [ -z "$(find . -name '*.tmp')" ]
check "full disk under one figure: status 3, its message, the earlier file kept, no file of the run put in place" $? \
  "(status $status: $(cat err.txt))"

# The figures' module is loaded only for a figure: a copy of the program
# without it runs and says why there are no figures; as a file of the run is
# missing, none is put in place, the window's picture neither.
mkdir -p alone && cp "$TREMOLA_BATCH_BIN" alone/
env -u DISPLAY alone/tremola-batch --help > out.txt 2> err.txt
help_status=$?
env -u DISPLAY alone/tremola-batch --bands $bands --png a.png > out.txt 2> err.txt
status=$?
[ "$help_status" = 0 ] && [ "$status" = 3 ] && [ ! -e a.png ] && [ ! -e a_psd.png ] &&
  grep -q "^Can't write picture a_psd.png: the figure module cannot be loaded (.*tremola-figures.so" err.txt
check "without the figure module: it runs, status 3 and why, nothing put in place" $? "(status $status: $(cat err.txt))"

# Refused values: status 2 and a message naming the option.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  batch $args
  [ "$status" = 2 ] && grep -qF -- "$message" err.txt && [ ! -s out.txt ]
  check "refused: $args" $? "(status $status: $(head -1 err.txt))"
done <<'CASES'
--png r.png --figures eps|Invalid value "eps" for --figures: give png, pdf or svg
--png r.png --figures png,|Invalid value "png," for --figures
--png r.png --figure-size 2x6|Invalid value "2x6" for --figure-size: give WxH in cm
--png r.png --figure-size 8.6|Invalid value "8.6" for --figure-size
--figures pdf|--figures and --figure-size need --png FILE
CASES

checks_done "figures: "
