#!/usr/bin/env bash
# Peak memory of every output format against 3x the input: the benchmark
# pictures (make_pictures, the bezier path) and the ten largest corpus files,
# each to Eps, Pdf, Wmf, Emf, TexWmf and TexPdf, the range of a few runs.
# A small file is above 3x by the process's own floor (the smallest corpus
# EMF to the same format): such rows say "floor", not MISS, and every row
# also gives what the file costs beyond that floor.
#   bench/peak_memory.sh [--quick] [--runs N] [--build-dir DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=3
bench_options --quick --runs --build-dir -- "$@"
[ "$quick" = 1 ] && runs=1
require_programs "$LORVANE_CONVERT" "$LORVANE_BUILD_DIR/bench/make_pictures" \
  "$LORVANE_BUILD_DIR/bench/bezier_path_bench"
require_corpus
bench_workspace peak-memory
bench_printer
"$LORVANE_BUILD_DIR/bench/make_pictures" "$work" >/dev/null
"$LORVANE_BUILD_DIR/bench/bezier_path_bench" --write "$work/bezier.emf" >/dev/null
smallest=$(find "$LORVANE_CORPUS_DIR/emf" -name '*.emf' -printf '%s %p\n' | sort -n | head -n 1 | cut -d' ' -f2-)
mapfile -t largest < <(find "$LORVANE_CORPUS_DIR" -type f \( -name '*.emf' -o -name '*.wmf' \) -printf '%s %p\n' |
  sort -rn | head -n 10 | cut -d' ' -f2-)
mkdir -p "$work/out"

# peak_range FORMAT FILE: "min-max" of the runs' peaks, in kB.
peak_range() {
  local i
  for ((i = 0; i < runs; i++)); do
    peak_kb "$LORVANE_CONVERT" --format "$1" --output-dir "$work/out" "$2"
  done | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'
}

formats=(Eps Pdf Wmf Emf TexWmf TexPdf)
declare -A floor
for format in "${formats[@]}"; do floor[$format]=$(peak_range "$format" "$smallest" | cut -d- -f2); done
printf '%-44s %7s %-7s %13s %7s %12s  %s\n' "File" "kB" "Format" "Peak kB" "x file" "over floor" "Within 3x"
for file in "$work"/{bezier,polygon,large,scan}.emf "${largest[@]}"; do
  file_name=${file#"$work"/}
  file_name=${file_name#"$LORVANE_CORPUS_DIR"/}
  size_kb=$(( $(stat -c %s "$file") / 1024 ))
  for format in "${formats[@]}"; do
    range=$(peak_range "$format" "$file")
    high=${range#*-}
    times=$(calc "$high / $size_kb")
    beyond=$(calc "($high - ${floor[$format]}) / $size_kb")
    result=$(verdict "$high" "<=" "$((3 * size_kb))")
    [ "$result" = MISS ] && [ $((3 * size_kb)) -lt "${floor[$format]}" ] && result="floor (${floor[$format]} kB)"
    printf '%-44s %7s %-7s %13s %7s %12s  %s\n' "$file_name" "$size_kb" "$format" "$range" \
      "${times}x" "${beyond}x" "$result"
    rm -rf "$work/out" && mkdir -p "$work/out"
  done
done
bench_exit
