#!/usr/bin/env bash
# Times lorvane-convert on the large drawings of the corpus (Inkscape's
# exports), one batch per output format. Uses hyperfine when installed,
# else three timed runs each.
#   bench/convert_cli.sh [BUILD_DIR] [CORPUS_DIR]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BENCH_ROOT"  # a relative BUILD_DIR or CORPUS_DIR is the checkout's
[ $# -lt 1 ] || LORVANE_BUILD_DIR=$1
[ $# -lt 2 ] || LORVANE_CORPUS_DIR=$2
bench_locate
require_convert_and_corpus
convert=$LORVANE_CONVERT
bench_workspace convert-cli
bench_printer
inputs=("$LORVANE_CORPUS_DIR"/drawn/*.emf "$LORVANE_CORPUS_DIR"/drawn/*.wmf)
echo "${#inputs[@]} pictures, $(du -ch "${inputs[@]}" | tail -1 | cut -f1)"
for format in Eps TexWmf Wmf; do
  cmd="$convert --format $format --output-dir $work ${inputs[*]}"
  if command -v hyperfine >/dev/null; then
    hyperfine --warmup 1 --runs 5 --command-name "$format" "$cmd"
  else
    for run in 1 2 3; do
      start=$(date +%s.%N)
      $cmd
      echo "$format run $run: $(echo "$(date +%s.%N) - $start" | bc) s"
    done
  fi
done
