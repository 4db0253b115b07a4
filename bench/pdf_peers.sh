#!/usr/bin/env bash
# PDF output of lorvane-convert (the PDF device) on every valid corpus file
# in one batch:
#   (a) against the same batch to EPS (the PostScript driver)    target >= 1x
#   (b) against LibreOffice's batch (soffice --convert-to pdf)   target >= 20x
#   (c) output size against LibreOffice's PDF of the same files:
#       the median of the per-file ratios                         target <= 1
# Prints a table with PASS/MISS per target. Exit status 0 whatever the figures,
# 1 when a program crashed, 2 when lorvane-convert or the corpus is missing.
#
# Usage: bench/pdf_peers.sh [--quick] [--build-dir DIR]
#   LORVANE_CONVERT, LORVANE_CORPUS_DIR override the program and the corpus.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_options --quick --build-dir -- "$@"
require_convert_and_corpus
if [ $quick -eq 1 ]; then soffice_runs=1 runs=3; else soffice_runs=3 runs=9; fi

bench_workspace pdf-peers

stage=$work/in
stage_corpus "$stage"
inputs=("$stage"/*)

echo "lorvane-convert: $LORVANE_CONVERT"
echo "inputs: ${#inputs[@]} files; runs per figure: $runs (soffice $soffice_runs)"
echo
table_header

fresh_dir "$work/pdf"
fresh_dir "$work/eps"
pdf_batch=$(median_seconds "$runs" "$LORVANE_CONVERT" --format pdf --output-dir "$work/pdf" "${inputs[@]}")
eps_batch=$(median_seconds "$runs" "$LORVANE_CONVERT" --format eps --output-dir "$work/eps" "${inputs[@]}")
ratio=$(calc "$eps_batch / $pdf_batch")
table_row "(a) corpus to PDF vs the same to EPS" "$(calc "$pdf_batch") s" "$(calc "$eps_batch") s" "${ratio}x" ">= 1x" \
  "$(verdict "$ratio" ">=" 1)"
pdf_serial=$(median_seconds "$runs" "$LORVANE_CONVERT" --jobs 1 --format pdf --output-dir "$work/pdf" "${inputs[@]}")
eps_serial=$(median_seconds "$runs" "$LORVANE_CONVERT" --jobs 1 --format eps --output-dir "$work/eps" "${inputs[@]}")
table_row "(a) the same with --jobs 1" "$(calc "$pdf_serial") s" "$(calc "$eps_serial") s" \
  "$(calc "$eps_serial / $pdf_serial")x" "-" "info"

if command -v soffice >/dev/null; then
  profile=$work/lo-profile
  fresh_dir "$work/lo"
  # A fresh profile made by one untimed conversion: the timed batches measure
  # converting, not LibreOffice's first start.
  run_quiet soffice "-env:UserInstallation=file://$profile" --headless --convert-to pdf --outdir "$work/lo-warm" "${inputs[0]}"
  lo_batch=$(median_seconds "$soffice_runs" soffice "-env:UserInstallation=file://$profile" --headless \
    --convert-to pdf --outdir "$work/lo" "${inputs[@]}")
  ratio=$(calc "$lo_batch / $pdf_batch")
  table_row "(b) corpus to PDF vs soffice" "$(calc "$pdf_batch") s" "$(calc "$lo_batch") s" "${ratio}x" ">= 20x" \
    "$(verdict "$ratio" ">=" 20)"
  # Sizes of the files both wrote: the median of ours / theirs.
  sizes=$work/sizes
  : >"$sizes"
  for ours in "$work"/pdf/*.pdf; do
    theirs=$work/lo/$(basename "$ours")
    [ -f "$theirs" ] && echo "$(stat -c %s "$ours") $(stat -c %s "$theirs")" >>"$sizes"
  done
  both=$(wc -l <"$sizes")
  median_ratio=$(awk '{ print $1 / $2 }' "$sizes" | sort -g |
    awk '{ r[NR] = $1 } END { if (NR == 0) print 0; else print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
  median_of() {
    awk -v c="$1" '{ print $c }' "$sizes" | sort -n |
      awk '{ s[NR] = $1 } END { if (NR == 0) print 0; else print (NR % 2) ? s[(NR + 1) / 2] : (s[NR / 2] + s[NR / 2 + 1]) / 2 }'
  }
  table_row "(c) PDF size vs soffice's, median ratio" "$(calc "$(median_of 1) / 1000") kB" \
    "$(calc "$(median_of 2) / 1000") kB" "$(calc "$median_ratio")" "<= 1" "$(verdict "$median_ratio" "<" 1.000001)"
  note="PDFs written: lorvane-convert $(find "$work/pdf" -name '*.pdf' | wc -l), soffice $(find "$work/lo" -name '*.pdf' | wc -l)"
  note+=" of ${#inputs[@]}; sizes compared on the $both both wrote (kB columns: medians)"
else
  table_row "(b) corpus to PDF vs soffice" "$(calc "$pdf_batch") s" "-" "-" ">= 20x" "SKIP (no soffice)"
  table_row "(c) PDF size vs soffice's" "-" "-" "-" "<= 1" "SKIP (no soffice)"
  note="PDFs written: lorvane-convert $(find "$work/pdf" -name '*.pdf' | wc -l) of ${#inputs[@]}"
fi
echo
echo "$note"
bench_exit
