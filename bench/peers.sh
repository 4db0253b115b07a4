#!/usr/bin/env bash
# Whole-process speed and memory of lorvane-convert against the general
# converters, on the same corpus files in one run:
#   (a) every valid WMF and EMF to EPS: one lorvane-convert batch against one
#       LibreOffice batch (soffice --convert-to eps)              target >= 20x
#   (b) every WMF to EPS: one lorvane-convert batch against libwmf's wmf2eps
#       run on each file                                           target >= 2x
#       (and, for information, lorvane-convert run on each file too)
#   (c) the largest corpus file to EPS, start-up included         target >= 50 MB/s
#   (d) the peak memory of that run                               target < 3x input
#   (e) a one-file run that draws no text against one that does: fonts are set
#       up only when text is drawn
# Prints a table with PASS/MISS per target. Exit status 0 whatever the figures,
# 1 when a program crashed, 2 when lorvane-convert or the corpus is missing.
#
# Usage: bench/peers.sh [--quick] [--build-dir DIR]
#   LORVANE_CONVERT, LORVANE_CORPUS_DIR override the program and the corpus.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_options --quick --build-dir -- "$@"
require_convert_and_corpus

# Runs per figure: LibreOffice's batch takes seconds, so fewer of those.
if [ $quick -eq 1 ]; then soffice_runs=1 runs=3 loop_runs=1; else soffice_runs=3 runs=9 loop_runs=3; fi

bench_workspace peers

stage=$work/in
stage_corpus "$stage"
all_inputs=("$stage"/*)
wmf_inputs=("$stage"/*.wmf)
input_bytes=$(du -bLc "${all_inputs[@]}" | tail -n 1 | cut -f 1)

count_files() { find "$1" -type f -name "*.$2" | wc -l; }

echo "lorvane-convert: $LORVANE_CONVERT"
echo "inputs: ${#all_inputs[@]} files ($((input_bytes / 1000)) kB), ${#wmf_inputs[@]} of them WMF; runs per figure: $runs (soffice $soffice_runs)"
echo
table_header

# (a) The whole corpus to EPS, one batch each.
lv_out=$work/lv-eps
fresh_dir "$lv_out"
lv_batch=$(median_seconds "$runs" "$LORVANE_CONVERT" --format eps --output-dir "$lv_out" "${all_inputs[@]}")
lv_written=$(count_files "$lv_out" eps)
# The same batch on one processor, for comparison (the default uses them all).
lv_serial=$(median_seconds "$runs" "$LORVANE_CONVERT" --jobs 1 --format eps --output-dir "$lv_out" "${all_inputs[@]}")
processors=$(nproc)
if command -v soffice >/dev/null; then
  lo_out=$work/lo-eps
  profile=$work/lo-profile
  fresh_dir "$lo_out"
  # A fresh profile, made by one untimed conversion, so the timed runs measure
  # converting rather than LibreOffice's first-start set-up.
  run_quiet soffice "-env:UserInstallation=file://$profile" --headless --convert-to eps --outdir "$work/lo-warm" "${wmf_inputs[0]}"
  lo_batch=$(median_seconds "$soffice_runs" soffice "-env:UserInstallation=file://$profile" --headless \
    --convert-to eps --outdir "$lo_out" "${all_inputs[@]}")
  lo_written=$(count_files "$lo_out" eps)
  ratio=$(calc "$lo_batch / $lv_batch")
  table_row "(a) corpus to EPS, batch vs soffice" "$(calc "$lv_batch") s" "$(calc "$lo_batch") s" "${ratio}x" ">= 20x" "$(verdict "$ratio" ">=" 20)"
  table_row "(a) the same with --jobs 1 (of $processors)" "$(calc "$lv_serial") s" "$(calc "$lo_batch") s" "$(calc "$lo_batch / $lv_serial")x" "-" "info"
  a_note="(a) EPS files written: lorvane-convert $lv_written, soffice $lo_written of ${#all_inputs[@]}"
else
  table_row "(a) corpus to EPS, batch vs soffice" "$(calc "$lv_batch") s" "-" "-" ">= 20x" "SKIP (no soffice)"
  table_row "(a) the same with --jobs 1 (of $processors)" "$(calc "$lv_serial") s" "-" "-" "-" "info"
  a_note="(a) EPS files written: lorvane-convert $lv_written of ${#all_inputs[@]}"
fi

# (b) Every WMF: a batch, and one process per file, against wmf2eps per file.
each_wmf_with_lorvane() {
  local file
  for file in "${wmf_inputs[@]}"; do
    run_quiet "$LORVANE_CONVERT" --format eps --output-dir "$work/lv-wmf" "$file"
  done
}
each_wmf_with_wmf2eps() {
  local file name
  for file in "${wmf_inputs[@]}"; do
    name=$(basename "$file" .wmf)
    run_quiet wmf2eps -o "$work/wmf2eps/$name.eps" "$file"
  done
}
fresh_dir "$work/lv-wmf"
fresh_dir "$work/wmf2eps"
lv_each=$(median_seconds "$loop_runs" each_wmf_with_lorvane)
lv_wmf_batch=$(median_seconds "$runs" "$LORVANE_CONVERT" --format eps --output-dir "$work/lv-wmf" "${wmf_inputs[@]}")
if command -v wmf2eps >/dev/null; then
  wm_each=$(median_seconds "$loop_runs" each_wmf_with_wmf2eps)
  ratio=$(calc "$wm_each / $lv_wmf_batch")
  table_row "(b) WMF to EPS, batch vs wmf2eps per file" "$(calc "$lv_wmf_batch") s" "$(calc "$wm_each") s" "${ratio}x" ">= 2x" "$(verdict "$ratio" ">=" 2)"
  ratio=$(calc "$wm_each / $lv_each")
  table_row "(b) the same, one process per file each" "$(calc "$lv_each") s" "$(calc "$wm_each") s" "${ratio}x" "-" "info"
  b_note="(b) EPS files written: lorvane-convert $(count_files "$work/lv-wmf" eps), wmf2eps $(count_files "$work/wmf2eps" eps) of ${#wmf_inputs[@]}"
else
  table_row "(b) WMF to EPS, batch" "$(calc "$lv_wmf_batch") s" "-" "-" ">= 2x" "SKIP (no wmf2eps)"
  table_row "(b) the same, one process per file each" "$(calc "$lv_each") s" "-" "-" "-" "info"
  b_note=""
fi

# (c, d) The largest file: throughput with start-up, and peak memory.
largest=${LORVANE_LARGEST:-$LORVANE_CORPUS_DIR/emf/test-181.emf}
if [ -f "$largest" ]; then
  size=$(stat -Lc %s "$largest")
  fresh_dir "$work/large"
  t=$(median_seconds "$runs" "$LORVANE_CONVERT" --format eps --output-dir "$work/large" "$largest")
  rate=$(calc "$size / 1e6 / $t")
  table_row "(c) $(basename "$largest") ($((size / 1000)) kB) to EPS" "$rate MB/s" "-" "-" ">= 50" "$(verdict "$rate" ">=" 50)"
  kb=$(peak_kb "$LORVANE_CONVERT" --format eps --output-dir "$work/large" "$largest")
  times=$(calc "$kb * 1024 / $size")
  table_row "(d) peak memory of that run" "$((kb / 1024)) MiB" "-" "${times}x" "< 3x" "$(verdict "$times" "<" 3)"
  c_note="(c) $(basename "$largest"): $(calc "$t") s per run (median)"
else
  table_row "(c) largest file to EPS" "-" "-" "-" ">= 50" "SKIP (no $largest)"
  c_note=""
fi

# (e) Start-up without text and with text. The pair is two tiny corpus WMFs,
# one drawing only shapes and one with a text record.
no_text=${LORVANE_NO_TEXT_WMF:-$LORVANE_CORPUS_DIR/drawn/lighting_filters.wmf}
with_text=${LORVANE_TEXT_WMF:-$LORVANE_CORPUS_DIR/wmf/image10.wmf}
if [ -f "$no_text" ] && [ -f "$with_text" ] && ! draws_text "$no_text" && draws_text "$with_text"; then
  fresh_dir "$work/startup"
  startup_runs=$((runs * 3))
  t_plain=$(median_seconds "$startup_runs" "$LORVANE_CONVERT" --format eps --output-dir "$work/startup" "$no_text")
  t_text=$(median_seconds "$startup_runs" "$LORVANE_CONVERT" --format eps --output-dir "$work/startup" "$with_text")
  ms_plain=$(calc "$t_plain * 1000")
  ms_text=$(calc "$t_text * 1000")
  # The sure sign: the run without text opens no font file and no font cache.
  if command -v strace >/dev/null; then
    font_opens=$(strace -f -e trace=openat,open -o /dev/stdout "$LORVANE_CONVERT" --format eps \
      --output-dir "$work/startup" "$no_text" 2>/dev/null |
      grep -v ENOENT | grep -cE 'fontconfig/|/fonts/|\.(ttf|otf|pfb|pfa|afm)"')
    how="no font opened ($font_opens)"
    result=$( [ "$font_opens" -eq 0 ] && echo PASS || echo MISS)
  else
    how="no-text run < 0.6x"
    result=$(verdict "$(calc "$t_plain / $t_text")" "<" 0.6)
  fi
  table_row "(e) one file, no text vs text" "$ms_plain ms" "$ms_text ms" "$(calc "$t_text / $t_plain")x" "fonts lazy" "$result"
  e_note="(e) $(basename "$no_text") (no text) vs $(basename "$with_text") (text); $how"
else
  table_row "(e) one file, no text vs text" "-" "-" "-" "fonts lazy" "SKIP (pair of files unsuitable)"
  e_note=""
fi

echo
for note in "$a_note" "$b_note" "$c_note" "$e_note"; do
  [ -n "$note" ] && echo "$note"
done
bench_exit
