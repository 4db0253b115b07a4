#!/usr/bin/env bash
# The PDF device's PDFs and the cairo device's SVGs and PNGs checked on the whole corpus:
#   - every valid WMF and EMF converts to Pdf, Svg and Png without error
#     (the corrupted ones fail with a message naming them);
#   - qpdf --check accepts every PDF, and pdffonts shows every font embedded;
#   - each PDF rendered by poppler (pdftoppm) against our EPS of the same
#     picture rendered by Ghostscript at the same resolution: the share of
#     pixels that differ by more than 20% and the mean difference, per file,
#     worst first (the 20 worst are printed, all of them go to the table file).
# The EPS is cropped to its bounding box in whole points; the PDF page is the
# picture's exact size, so the PDF's raster is cropped to the EPS's box first.
#
# Usage: bench/cairo_checks.sh [--build-dir DIR] [--resolution DPI] [--table FILE]
#   LORVANE_CONVERT, LORVANE_CORPUS_DIR override the program and the corpus.
# Exit status 0 when every check passed, 1 when one did not, 2 when a program
# or the corpus is missing.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
resolution=100
bench_options --build-dir --resolution --table -- "$@"
require_convert_and_corpus
require_tools qpdf pdffonts pdftoppm gs compare

bench_workspace cairo-checks
# The printer's printable area is the sheet, so that an EPS's box lies at a
# known place.
bench_printer "offset = 0,0" "default = yes"
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
failed=0

stage=$work/in
stage_corpus "$stage"
inputs=("$stage"/*)
echo "inputs: ${#inputs[@]} valid corpus files; rendering at $resolution dpi"

# Conversions: one batch per format.
for format in Pdf Svg Png Eps; do
  mkdir -p "$work/$format"
  status=0
  "$LORVANE_CONVERT" -j "$jobs" --format "$format" --output-dir "$work/$format" "${inputs[@]}" \
    2>"$work/$format.err" || status=$?
  written=$(find "$work/$format" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ -s "$work/$format.err" ]; then
    echo "FAIL $format: status $status, $written of ${#inputs[@]} written"
    head -n 5 "$work/$format.err"
    failed=1
  else
    echo "ok   $format: $written of ${#inputs[@]} written, no message"
  fi
done
corrupted=("$LORVANE_CORPUS_DIR"/emf-corrupted/*.emf)
mkdir -p "$work/corrupted"
"$LORVANE_CONVERT" -j "$jobs" --format Pdf --output-dir "$work/corrupted" "${corrupted[@]}" 2>"$work/corrupted.err"
named=$(grep -c "^$LORVANE_CORPUS_DIR/emf-corrupted/.*: " "$work/corrupted.err")
echo "info corrupted: $(find "$work/corrupted" -type f | wc -l) of ${#corrupted[@]} drawn as far as they go," \
  "$named messages naming their file, $(find "$work/corrupted" -name '.lv*' | wc -l) temporary files left"

# qpdf and pdffonts on every PDF.
bad_pdf=0 unembedded=0
for pdf in "$work"/Pdf/*.pdf; do
  qpdf --check "$pdf" >/dev/null 2>&1 || { echo "qpdf rejects $(basename "$pdf")"; bad_pdf=$((bad_pdf + 1)); }
  # Rows after the two header lines; column "emb" is the third from the right.
  if pdffonts "$pdf" 2>/dev/null | awk 'NR > 2 && $(NF-4) != "yes" { bad = 1 } END { exit !bad }'; then
    echo "font not embedded in $(basename "$pdf"):"
    pdffonts "$pdf" | sed -n '3,$p'
    unembedded=$((unembedded + 1))
  fi
done
pdfs=$(find "$work/Pdf" -name '*.pdf' | wc -l)
fonts=$(for pdf in "$work"/Pdf/*.pdf; do pdffonts "$pdf" 2>/dev/null | sed -n '3,$p'; done | wc -l)
echo "$([ $bad_pdf -eq 0 ] && echo 'ok  ' || echo FAIL) qpdf --check: $((pdfs - bad_pdf)) of $pdfs accepted"
echo "$([ $unembedded -eq 0 ] && echo 'ok  ' || echo FAIL) pdffonts: $fonts fonts in $pdfs files, all embedded" \
  "except in $unembedded files"
[ $bad_pdf -eq 0 ] && [ $unembedded -eq 0 ] || failed=1

# The picture as poppler draws the PDF against Ghostscript's raster of the
# EPS. The EPS's box starts at whole points below the sheet's top, the
# page at the picture's top: the PDF's raster is shifted by the difference.
compare_one() {
  local pdf=$1 work=$2 r=$3 name eps ury top dy size w h ae mae
  name=$(basename "$pdf" .pdf)
  eps=$work/Eps/$name.eps
  [ -f "$eps" ] || { echo "- - $name (no EPS)"; return; }
  gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=png16m -r"$r" \
    -sOutputFile="$work/px/$name-eps.png" "$eps" 2>/dev/null || { echo "- - $name (gs failed)"; return; }
  size=$(identify -format '%w %h' "$work/px/$name-eps.png" 2>/dev/null) || { echo "- - $name (no EPS raster)"; return; }
  read -r w h <<<"$size"
  ury=$(tr -d '\r' <"$eps" | sed -n 's/^%%BoundingBox: [-0-9]* [-0-9]* [-0-9]* \([-0-9]*\)$/\1/p' | head -n 1)
  top=841.92  # the A4 sheet: 7016 pixels at 600 dpi, in points
  dy=$(awk -v t="$top" -v u="$ury" -v r="$r" 'BEGIN { d = (t - u) * r / 72; printf "%d", d + 0.5 }')
  pdftoppm -r "$r" -png -singlefile -aa yes -aaVector yes -x 0 -y "$dy" -W "$w" -H "$h" "$pdf" \
    "$work/px/$name-pdf" 2>/dev/null || { echo "- - $name (pdftoppm failed)"; return; }
  ae=$(compare -metric AE -fuzz 20% "$work/px/$name-eps.png" "$work/px/$name-pdf.png" null: 2>&1 | cut -d' ' -f1)
  mae=$(compare -metric MAE "$work/px/$name-eps.png" "$work/px/$name-pdf.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  awk -v ae="$ae" -v n=$((w * h)) -v mae="$mae" -v f="$name" \
    'BEGIN { printf "%.4f %.4f %s (%dx%d)\n", (n ? ae / n : 0), mae, f, 0, 0 }' | sed "s/(0x0)/(${w}x${h})/"
  rm -f "$work/px/$name-eps.png" "$work/px/$name-pdf.png"
}
export -f compare_one
mkdir -p "$work/px"
printf '%s\n' "$work"/Pdf/*.pdf | xargs -P "$jobs" -I{} bash -c 'compare_one "$@"' _ {} "$work" "$resolution" |
  sort -rn >"$work/differences"
echo
echo "PDF (poppler) against EPS (Ghostscript) at $resolution dpi: share of pixels off by > 20%, mean difference"
awk '$1 != "-" { n++; s += $1; if ($1 <= 0.01) ok++ } END {
  printf "%d files compared; %d within 1%% of their pixels; mean share %.4f\n", n, ok, (n ? s / n : 0) }' \
  "$work/differences"
grep -c '^- ' "$work/differences" | awk '$1 > 0 { print $1 " files not compared (see the table)" }'
echo "the 20 worst:"
head -n 20 "$work/differences"
[ -n "$table" ] && cp "$work/differences" "$table"
exit $failed
