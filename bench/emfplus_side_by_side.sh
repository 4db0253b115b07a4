#!/usr/bin/env bash
# emfplus_side_by_side.sh [OUT_DIR] [DPI]
# Every EMF+ picture of the corpus (the emf-plus folder and the dual files
# of emf/ and latex/), drawn three ways side by side in OUT_DIR/NAME.png:
# our EPS from its EMF+ records, our EPS of its GDI copy (--gdi), and
# LibreOffice's rendering. For looking at, not for a pass/fail figure.
# Needs ghostscript, imagemagick and libreoffice (Debian packages).
set -u
source "$(dirname "$0")/lib.sh"
out=${1:-/tmp/emfplus-side-by-side}; dpi=${2:-96}
LORVANE_CORPUS_DIR=${LORVANE_CORPUS:-${LORVANE_CORPUS_DIR:-}}  # LORVANE_CORPUS: this script's own name for it
bench_locate
corpus=$LORVANE_CORPUS_DIR cli=$LORVANE_CONVERT
mkdir -p "$out"
bench_workspace emfplus-side-by-side
holds_emfplus() { LC_ALL=C grep -qa 'EMF+' "$1"; }
render() {  # EPS -> trimmed PNG, or a red note
  if [ -s "$1" ]; then
    gs -q -dNOPAUSE -dBATCH -dSAFER -dEPSCrop -sDEVICE=png16m -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
      -r"$dpi" -sOutputFile="$2" "$1" && convert "$2" -trim +repage -bordercolor white -border 4 "$2" && return
  fi
  convert -size 240x60 xc:white -fill red -draw "text 10,30 '$3'" "$2"
}
for f in "$corpus"/emf-plus/*.emf "$corpus"/emf/*.emf "$corpus"/latex/*.emf; do
  [ -f "$f" ] && holds_emfplus "$f" || continue
  base=$(basename "${f%.*}")
  mkdir -p "$work/$base/plus" "$work/$base/gdi"
  "$cli" --format Eps --output-dir "$work/$base/plus" "$f" >/dev/null 2>&1
  "$cli" --gdi --format Eps --output-dir "$work/$base/gdi" "$f" >/dev/null 2>&1
  render "$work/$base/plus/$base.eps" "$work/$base/plus.png" "no EPS"
  render "$work/$base/gdi/$base.eps" "$work/$base/gdi.png" "no GDI EPS"
  (cd "$work/$base" && HOME=$work timeout 120 soffice -env:UserInstallation=file://$work/lo --headless \
     --convert-to png "$f" >/dev/null 2>&1)
  if [ -s "$work/$base/$base.png" ]; then
    convert "$work/$base/$base.png" -trim +repage -bordercolor white -border 4 "$work/$base/lo.png"
  else
    convert -size 240x60 xc:white -fill red -draw "text 10,30 'no LibreOffice render'" "$work/$base/lo.png"
  fi
  convert "$work/$base/plus.png" "$work/$base/gdi.png" "$work/$base/lo.png" -background '#bbbbbb' \
    -splice 8x0 +append "$out/$base.png"
  echo "$out/$base.png"
done
