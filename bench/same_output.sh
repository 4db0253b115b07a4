#!/usr/bin/env bash
# Whether this build writes what an earlier one wrote, over the corpus: every
# file to Emf, Wmf, TexWmf and Eps with both programs. EMF, WMF and TeX files
# must be byte-identical; an EPS whose text differs (compression, path
# writing) must draw the same pixels in Ghostscript at 150 dpi, anti-aliased.
# Prints the files that differ and a count; exit status 0 when all agree,
# 1 when some do not, 2 when a program or the corpus is missing.
#
# Usage: bench/same_output.sh --baseline OLD_LORVANE_CONVERT [--build-dir DIR] [--jobs N]
# (--jobs 1: one process, whose large images then go in bands on threads)
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_options --baseline --build-dir --jobs -- "$@"
require_convert_and_corpus
require_programs "$baseline"
require_tools gs

bench_workspace same
stage_corpus "$work/in"
for format in Emf Wmf TexWmf Eps; do
  for side in new old; do
    program=$LORVANE_CONVERT
    [ $side = old ] && program=$baseline
    mkdir -p "$work/$side/$format"
    "$program" "${jobs[@]}" --format "$format" --output-dir "$work/$side/$format" "$work/in"/* >/dev/null 2>&1
  done
done

render() { gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=ppmraw -r150 -sOutputFile="$2" "$1" 2>/dev/null; }
differ=0 files=0 renders=0
while read -r file; do
  files=$((files + 1))
  old=$work/old/$file new=$work/new/$file
  if [ ! -f "$old" ] || [ ! -f "$new" ]; then
    echo "only one side wrote $file"; differ=$((differ + 1)); continue
  fi
  case $file in
    *.eps)
      # The title and date name the run, not the picture.
      cmp -s <(grep -av '^%%\(Title\|CreationDate\):' "$old") <(grep -av '^%%\(Title\|CreationDate\):' "$new") && continue
      renders=$((renders + 1))
      render "$old" "$work/old.ppm"; render "$new" "$work/new.ppm"
      cmp -s "$work/old.ppm" "$work/new.ppm" || { echo "draws differently: $file"; differ=$((differ + 1)); } ;;
    *) cmp -s "$old" "$new" || { echo "bytes differ: $file"; differ=$((differ + 1)); } ;;
  esac
done < <(cd "$work" && find old new -type f | sed 's|^[a-z]*/||' | sort -u)
echo "$files files compared; $renders EPS with other text rendered; $differ differ"
[ "$differ" -eq 0 ]
