#!/usr/bin/env bash
# The two pictures whose paths are long, this build against an earlier one:
# polygon.emf (make_pictures: one POLYGON of a million points, 8 MB) to EPS,
# and the bezier path (bezier_path_bench: 40,000 POLYBEZIERTO16 in one
# stroked path, 6.4 MB) to TexWmf, Wmf and Eps. Peak memory against the
# input (targets: polygon to EPS and the bezier path to TexWmf within 3x),
# median times in pairs, and whether both builds write the same bytes.
#   bench/long_paths.sh --baseline OLD_LORVANE_CONVERT [--quick] [--build-dir DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_options --baseline --quick --build-dir -- "$@"
runs=$((quick ? 3 : 7))
require_programs "$LORVANE_CONVERT" "$baseline" "$LORVANE_BUILD_DIR/bench/make_pictures" \
  "$LORVANE_BUILD_DIR/bench/bezier_path_bench"
bench_workspace long-paths
bench_printer
"$LORVANE_BUILD_DIR/bench/make_pictures" "$work" >/dev/null
"$LORVANE_BUILD_DIR/bench/bezier_path_bench" --write "$work/path.emf" >/dev/null
mkdir -p "$work/new" "$work/old"

table_header
row() {  # row PICTURE FORMAT TARGET: peak memory of both builds and the pair's times
  local picture=$1 format=$2 target=$3 size kb old_kb times t_new t_old ratio result
  size=$(stat -c %s "$work/$picture.emf")
  kb=$(peak_kb "$LORVANE_CONVERT" --format "$format" --output-dir "$work/new" "$work/$picture.emf")
  old_kb=$(peak_kb "$baseline" --format "$format" --output-dir "$work/old" "$work/$picture.emf")
  times=$(calc "$kb * 1024 / $size")
  result=info
  [ "$target" != "-" ] && result=$(verdict "$times" "<=" 3)
  table_row "$picture.emf to $format, peak" "$((kb / 1024)) MiB" "$((old_kb / 1024)) MiB" "${times}x" "$target" "$result"
  new_run() { run_quiet "$LORVANE_CONVERT" --format "$format" --output-dir "$work/new" "$work/$picture.emf"; }
  old_run() { run_quiet "$baseline" --format "$format" --output-dir "$work/old" "$work/$picture.emf"; }
  read -r t_new t_old ratio < <(paired "$runs" new_run old_run)
  table_row "  the same, time" "$(calc "$t_new") s" "$(calc "$t_old") s" "$(calc "$ratio")x" "-" "info"
}
row polygon Eps "<= 3x"
row path TexWmf "<= 3x"
row path Wmf -
row path Eps -

# The same bytes from both builds (an EPS but for its title and date).
same=yes
for file in polygon.eps path.tex stripd_path.wmf path.wmf path.eps; do
  if [ "${file##*.}" = eps ]; then
    cmp -s <(grep -av '^%%\(Title\|CreationDate\):' "$work/new/$file") \
      <(grep -av '^%%\(Title\|CreationDate\):' "$work/old/$file") || { same=no; echo "differs: $file"; }
  else
    cmp -s "$work/new/$file" "$work/old/$file" || { same=no; echo "differs: $file"; }
  fi
done
table_row "the same bytes as the baseline" "$same" "-" "-" "yes" "$([ $same = yes ] && echo PASS || echo MISS)"
bench_exit
