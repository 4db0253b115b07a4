#!/usr/bin/env bash
# lorvane-convert against an earlier build of itself and the general
# converters, every figure measured in the same run, the timings paired
# (new and baseline run in turn):
#   (f) the corpus WMFs, one process per file, against wmf2eps per file   >= 1.2x
#   (g) a one-file run that draws text against one that does not          <= 1 ms more
#   (h) the corpus to EPS with --jobs 1 against the baseline's            >= 1.8x
#       (and against LibreOffice's batch, for information)
#   (i) the corpus to EPS with the default jobs against the baseline's    >= 1x
#   (j) a large EMF (bench/make_pictures: 32 MB, 300 bitmaps, 120k records)
#       to EPS against the baseline                                        <= 0.5x the time
#   (k) the same EMF to TexWmf, Wmf and Emf: peak memory                   <= 3x the input
#   (l) an EMF holding one polygon of a million points to EPS: peak memory <= 3x the input
#   (m) bytes written for the EPS of (j) and (l)                           <= 1.2x its size
# Prints a table with PASS/MISS per target. Exit status 0 whatever the figures,
# 1 when a program crashed, 2 when a program or the corpus is missing.
#
# Usage: bench/against_baseline.sh --baseline OLD_LORVANE_CONVERT [--quick] [--build-dir DIR]
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_options --quick --baseline --build-dir -- "$@"
make_pictures=$LORVANE_BUILD_DIR/bench/make_pictures

require_convert_and_corpus
require_programs "$baseline" "$make_pictures"
if [ $quick -eq 1 ]; then runs=3 each_runs=1; else runs=9 each_runs=3; fi

bench_workspace baseline
# Both programs keep their caches (fontconfig's, font matches) under $work,
# warmed by one untimed run each; a folder each, since a build finds another
# build's font matches stale and would start fontconfig on every run.
export XDG_CACHE_HOME=$work/cache
printf '#!/bin/sh\nXDG_CACHE_HOME=%q exec %q "$@"\n' "$work/cache-baseline" "$baseline" >"$work/baseline-convert"
chmod +x "$work/baseline-convert"

stage=$work/in
stage_corpus "$stage"
all_inputs=("$stage"/*)
wmf_inputs=("$stage"/*.wmf)
"$make_pictures" "$work" || exit 2
mkdir -p "$work/new" "$work/old" "$work/peer"

echo "lorvane-convert: $LORVANE_CONVERT"
echo "baseline:        $baseline"
baseline=$work/baseline-convert
echo "inputs: ${#all_inputs[@]} corpus files, ${#wmf_inputs[@]} of them WMF; runs per figure: $runs"
echo
table_header

# (f) One process per WMF, as a build system calls a converter.
each_wmf() {  # each_wmf PROGRAM OUTDIR
  local file
  for file in "${wmf_inputs[@]}"; do run_quiet "$1" --format eps --output-dir "$2" "$file"; done
}
each_wmf_new() { each_wmf "$LORVANE_CONVERT" "$work/new"; }
each_wmf_wmf2eps() {
  local file
  for file in "${wmf_inputs[@]}"; do run_quiet wmf2eps -o "$work/peer/$(basename "$file" .wmf).eps" "$file"; done
}
each_wmf_new
with_text=0
for file in "${wmf_inputs[@]}"; do draws_text "$file" && with_text=$((with_text + 1)); done
if command -v wmf2eps >/dev/null; then
  read -r t_new t_peer ratio < <(paired "$each_runs" each_wmf_new each_wmf_wmf2eps)
  speedup=$(calc "1 / $ratio")
  table_row "(f) WMFs one process each vs wmf2eps" "$(calc "$t_new") s" "$(calc "$t_peer") s" "${speedup}x" ">= 1.2x" "$(verdict "$speedup" ">=" 1.2)"
else
  table_row "(f) WMFs one process each vs wmf2eps" "-" "-" "-" ">= 1.2x" "SKIP (no wmf2eps)"
fi
f_note="(f) ${#wmf_inputs[@]} WMFs, $with_text of them with text"

# (g) A one-file run with text against one without.
no_text=${LORVANE_NO_TEXT_WMF:-$LORVANE_CORPUS_DIR/drawn/lighting_filters.wmf}
text=${LORVANE_TEXT_WMF:-$LORVANE_CORPUS_DIR/wmf/image10.wmf}
run_text() { run_quiet "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "$text"; }
run_plain() { run_quiet "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "$no_text"; }
run_text
read -r t_text t_plain ratio < <(paired $((runs * 5)) run_text run_plain)
more_ms=$(calc "($t_text - $t_plain) * 1000")
table_row "(g) one file: text vs no text" "$(calc "$t_text * 1000") ms" "$(calc "$t_plain * 1000") ms" "+$more_ms ms" "<= 1 ms" "$(verdict "$more_ms" "<=" 1)"

# (h, i) The corpus to EPS, against the baseline (and LibreOffice).
corpus_new_serial() { run_quiet "$LORVANE_CONVERT" --jobs 1 --format eps --output-dir "$work/new" "${all_inputs[@]}"; }
corpus_old_serial() { run_quiet "$baseline" --jobs 1 --format eps --output-dir "$work/old" "${all_inputs[@]}"; }
corpus_new() { run_quiet "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "${all_inputs[@]}"; }
corpus_old() { run_quiet "$baseline" --format eps --output-dir "$work/old" "${all_inputs[@]}"; }
corpus_old
read -r t_new t_old ratio < <(paired "$runs" corpus_new_serial corpus_old_serial)
speedup=$(calc "1 / $ratio")
table_row "(h) corpus to EPS, --jobs 1, vs baseline" "$(calc "$t_new") s" "$(calc "$t_old") s" "${speedup}x" ">= 1.8x" "$(verdict "$speedup" ">=" 1.8)"
if command -v soffice >/dev/null; then
  profile=$work/lo-profile
  run_quiet soffice "-env:UserInstallation=file://$profile" --headless --convert-to eps --outdir "$work/peer" "${wmf_inputs[0]}"
  t_lo=$(median_seconds $((quick ? 1 : 3)) soffice "-env:UserInstallation=file://$profile" --headless \
    --convert-to eps --outdir "$work/peer" "${all_inputs[@]}")
  table_row "(h) the same vs soffice batch" "$(calc "$t_new") s" "$(calc "$t_lo") s" "$(calc "$t_lo / $t_new")x" "-" "info"
else
  table_row "(h) the same vs soffice batch" "$(calc "$t_new") s" "-" "-" "-" "SKIP (no soffice)"
fi
read -r t_new t_old ratio < <(paired "$runs" corpus_new corpus_old)
speedup=$(calc "1 / $ratio")
table_row "(i) corpus to EPS, $(nproc) jobs, vs baseline" "$(calc "$t_new") s" "$(calc "$t_old") s" "${speedup}x" ">= 1x" "$(verdict "$speedup" ">=" 1)"

# (j, k, l, m) The large EMF and the million-point polygon.
large=$work/large.emf polygon=$work/polygon.emf
large_size=$(stat -c %s "$large") polygon_size=$(stat -c %s "$polygon")
large_new() { run_quiet "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "$large"; }
large_old() { run_quiet "$baseline" --format eps --output-dir "$work/old" "$large"; }
read -r t_new t_old ratio < <(paired "$runs" large_new large_old)
table_row "(j) large.emf ($((large_size / 1000000)) MB) to EPS vs baseline" "$(calc "$t_new") s" "$(calc "$t_old") s" "$(calc "$ratio")x" "<= 0.5x" "$(verdict "$ratio" "<=" 0.5)"
for format in TexWmf Wmf Emf; do
  kb=$(peak_kb "$LORVANE_CONVERT" --format "$format" --output-dir "$work/new" "$large")
  old_kb=$(peak_kb "$baseline" --format "$format" --output-dir "$work/old" "$large")
  times=$(calc "$kb * 1024 / $large_size")
  table_row "(k) large.emf to $format, peak memory" "$((kb / 1024)) MiB" "$((old_kb / 1024)) MiB" "${times}x" "<= 3x" "$(verdict "$times" "<=" 3)"
done
kb=$(peak_kb "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "$polygon")
old_kb=$(peak_kb "$baseline" --format eps --output-dir "$work/old" "$polygon")
times=$(calc "$kb * 1024 / $polygon_size")
table_row "(l) polygon.emf ($((polygon_size / 1000000)) MB) to EPS, peak" "$((kb / 1024)) MiB" "$((old_kb / 1024)) MiB" "${times}x" "<= 3x" "$(verdict "$times" "<=" 3)"
for picture in large polygon; do
  sync
  bytes=$(written_bytes "$LORVANE_CONVERT" --format eps --output-dir "$work/new" "$work/$picture.emf")
  old_bytes=$(written_bytes "$baseline" --format eps --output-dir "$work/old" "$work/$picture.emf")
  eps=$(stat -c %s "$work/new/$picture.eps")
  times=$(calc "$bytes / $eps")
  table_row "(m) bytes written for $picture.eps ($((eps / 1000000)) MB)" "$((bytes / 1000000)) MB" "$((old_bytes / 1000000)) MB" "${times}x" "<= 1.2x" "$(verdict "$times" "<=" 1.2)"
done

echo
echo "$f_note"
echo "(h-m) Peer column: the baseline build, or the named converter; (k-m) the baseline's figure in the Peer column"
bench_exit
