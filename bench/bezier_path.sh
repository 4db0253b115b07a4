#!/usr/bin/env bash
# One path of 40,000 POLYBEZIERTO16 records (a legal 6.4 MB EMF, made by
# bezier_path_bench with the EMF recorder) to TexWmf and to Eps, whole
# processes: TexWmf must stay linear in the path, within 2x the time of Eps;
# its peak memory is shown against the file's size.
#   bench/bezier_path.sh [--quick]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options --quick -- "$@"
runs=$((quick ? 3 : 5))
maker="$LORVANE_BUILD_DIR/bench/bezier_path_bench"
require_programs "$LORVANE_CONVERT" "$maker"
bench_workspace bezier-path
bench_printer
"$maker" --write "$work/path.emf"
size_kb=$(( $(stat -c %s "$work/path.emf") / 1024 ))

tex_s=$(median_seconds "$runs" "$LORVANE_CONVERT" -f TexWmf "$work/path.emf")
eps_s=$(median_seconds "$runs" "$LORVANE_CONVERT" -f Eps "$work/path.emf")
tex_kb=$(peak_kb "$LORVANE_CONVERT" -f TexWmf "$work/path.emf")
eps_kb=$(peak_kb "$LORVANE_CONVERT" -f Eps "$work/path.emf")

table_header
table_row "TexWmf time vs Eps time" "${tex_s} s" "${eps_s} s" "$(calc "$tex_s / $eps_s")x" "< 2x" \
  "$(verdict "$(calc "$tex_s / $eps_s")" "<" 2)"
table_row "TexWmf peak memory vs the file ($size_kb kB)" "$tex_kb kB" "-" "$(calc "$tex_kb / $size_kb")x" "< 3x" \
  "$(verdict "$(calc "$tex_kb / $size_kb")" "<" 3)"
table_row "Eps peak memory vs the file, for information" "$eps_kb kB" "-" "$(calc "$eps_kb / $size_kb")x" "-" "info"
