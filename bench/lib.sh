# Shared helpers for the whole-process benchmarks (sourced, not run).
# Times are wall-clock seconds; a run is repeated and its median kept, so one
# slow start (a cold cache, a busy machine) does not decide a figure.

# Where lorvane-convert and the corpus are; both can be overridden.
LORVANE_BUILD_DIR=${LORVANE_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
LORVANE_CONVERT=${LORVANE_CONVERT:-$LORVANE_BUILD_DIR/src/lorvane-convert}
LORVANE_CORPUS_DIR=${LORVANE_CORPUS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared/corpus}

# A run killed by a signal is a crash: it is written here and ends the
# benchmark with a non-zero status, however the figures came out.
BENCH_CRASH_LOG=${BENCH_CRASH_LOG:-/dev/null}

now_ns() { date +%s%N; }

# require_convert_and_corpus NAME: ends the benchmark NAME with status 2 when
# lorvane-convert or the corpus is missing.
require_convert_and_corpus() {
  if [ ! -x "$LORVANE_CONVERT" ]; then
    echo "$1: no lorvane-convert at $LORVANE_CONVERT (build it, or use --build-dir)" >&2
    exit 2
  fi
  [ -d "$LORVANE_CORPUS_DIR" ] || { echo "$1: no corpus at $LORVANE_CORPUS_DIR" >&2; exit 2; }
}

# bench_workspace NAME: a fresh folder $work, removed on exit, holding the
# crash log; no stored window settings, so every run uses the built-in printer.
bench_workspace() {
  work=$(mktemp -d "/tmp/lorvane-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  BENCH_CRASH_LOG=$work/crashes
  : >"$BENCH_CRASH_LOG"
  export LORVANE_SETTINGS=$work/settings.ini
}

fresh_dir() { rm -rf "$1" && mkdir -p "$1"; }

# Runs a command with its output discarded; records a crash (status >= 128).
# A plain failure (status 1) is the tool's verdict on a file, not a crash.
run_quiet() {
  local status=0
  "$@" >/dev/null 2>&1 || status=$?
  if [ "$status" -ge 128 ]; then
    echo "status $status: $*" >>"$BENCH_CRASH_LOG"
  fi
  return 0
}

# median_seconds RUNS COMMAND...: prints the median wall time of RUNS runs.
median_seconds() {
  local runs=$1 i start
  shift
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    run_quiet "$@"
    echo $(($(now_ns) - start))
  done | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.5f\n", m / 1e9 }'
}

# peak_kb COMMAND...: the peak resident memory of one run, in kB.
peak_kb() {
  local report status=0
  report=$(mktemp)
  /usr/bin/time -f %M -o "$report" "$@" >/dev/null 2>&1 || status=$?
  [ "$status" -ge 128 ] && echo "status $status: $*" >>"$BENCH_CRASH_LOG"
  tail -n 1 "$report"
  rm -f "$report"
}

# calc EXPRESSION: floating-point arithmetic through awk.
calc() { awk "BEGIN { printf \"%.3g\n\", $1 }"; }

# verdict VALUE OP LIMIT: PASS when "VALUE OP LIMIT" holds (OP is >=, <= or <).
verdict() {
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? (v >= l) : (op == "<=") ? (v <= l) : (v < l)
    print (ok ? "PASS" : "MISS") }'
}

# The result table: one row per measure, printed as the rows come in.
table_header() {
  printf '%-44s %12s %12s %9s %10s  %s\n' "Measure" "Lorvane" "Peer" "Ratio" "Target" "Result"
  printf '%s\n' "$(printf '%.0s-' {1..100})"
}
table_row() { printf '%-44s %12s %12s %9s %10s  %s\n' "$@"; }

# stage_corpus FOLDER: links every valid corpus WMF and EMF into FOLDER under
# names unique across folders and extensions (drawn/car.wmf and drawn/car.emf
# would both become car.eps).
stage_corpus() {
  local folder file name
  mkdir -p "$1"
  for folder in wmf emf emf-plus drawn latex; do
    for file in "$LORVANE_CORPUS_DIR/$folder"/*.wmf "$LORVANE_CORPUS_DIR/$folder"/*.emf; do
      [ -f "$file" ] || continue
      name=$(basename "$file")
      ln -s "$file" "$1/${folder}__${name%.*}-${name##*.}.${name##*.}"
    done
  done
}

# Whether a metafile draws any text, by lorvane-convert's own record list.
draws_text() {
  "$LORVANE_CONVERT" --describe "$1" 2>/dev/null | grep -qiE 'TextOut|PolyTextOut|SmallTextOut|ExtTextOut'
}

# paired RUNS COMMAND_A COMMAND_B: runs the two (shell words, or function
# names) in turn, A B A B ..., and prints the median seconds of A, of B, and
# the median of the per-pair ratios A/B: pairing keeps a ratio fair while a
# busy machine's speed drifts.
paired() {
  local runs=$1 a=$2 b=$3 i start ta tb
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns); run_quiet $a; ta=$(($(now_ns) - start))
    start=$(now_ns); run_quiet $b; tb=$(($(now_ns) - start))
    echo "$ta $tb"
  done | awk '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { a[NR] = $1 / 1e9; b[NR] = $2 / 1e9; r[NR] = $1 / $2 }
    END { printf "%.5f %.5f %.4f\n", median(a, NR), median(b, NR), median(r, NR) }'
}

# written_bytes COMMAND...: the bytes one run writes to files (the kernel's
# count of 512-byte blocks it dirtied, scratch files included).
written_bytes() {
  local report status=0
  report=$(mktemp)
  /usr/bin/time -f %O -o "$report" "$@" >/dev/null 2>&1 || status=$?
  [ "$status" -ge 128 ] && echo "status $status: $*" >>"$BENCH_CRASH_LOG"
  echo $(($(tail -n 1 "$report") * 512))
  rm -f "$report"
}
