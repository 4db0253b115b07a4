# Shared helpers for the whole-process benchmarks (sourced, not run).
# Times are wall-clock seconds; a run is repeated and its median kept, so one
# slow start (a cold cache, a busy machine) does not decide a figure.

BENCH_NAME=$(basename "$0")
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A run killed by a signal is a crash: it is written here and ends the
# benchmark with a non-zero status, however the figures came out.
BENCH_CRASH_LOG=${BENCH_CRASH_LOG:-/dev/null}

# bench_locate: where lorvane-convert and the corpus are, once the options
# are read; LORVANE_BUILD_DIR (--build-dir), LORVANE_CONVERT and
# LORVANE_CORPUS_DIR override them. The corpus is looked for beside the
# checkout, then beside the folder of worktrees that holds it.
bench_locate() {
  LORVANE_BUILD_DIR=${LORVANE_BUILD_DIR:-$BENCH_ROOT/build}
  LORVANE_CONVERT=${LORVANE_CONVERT:-$LORVANE_BUILD_DIR/src/lorvane-convert}
  local beside
  beside=$(dirname "$BENCH_ROOT")
  if [ -z "${LORVANE_CORPUS_DIR:-}" ]; then
    LORVANE_CORPUS_DIR=$beside/shared/corpus
    if [ ! -d "$LORVANE_CORPUS_DIR" ] && [ -d "$(dirname "$beside")/shared/corpus" ]; then
      LORVANE_CORPUS_DIR=$(dirname "$beside")/shared/corpus
    fi
  fi
}

# bench_options OPTION... -- ARGUMENTS...: reads the script's arguments, which
# may be the OPTIONs it names among those the benchmarks share:
#   --build-dir DIR    the build to measure (LORVANE_BUILD_DIR)
#   --baseline PROGRAM $baseline, an earlier lorvane-convert
#   --quick            $quick=1: fewer runs
#   --runs N           $runs
#   --jobs N           $jobs, as lorvane-convert's arguments (--jobs N)
#   --resolution DPI   $resolution
#   --table FILE       $table
# -h or --help prints the script's opening comment; anything else ends it with
# status 2. A script sets its own defaults of $runs and $resolution before.
bench_options() {
  local allowed=" "
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    allowed+="$1 "
    shift
  done
  [ $# -gt 0 ] && shift
  quick=0 baseline="" table="" jobs=()
  while [ $# -gt 0 ]; do
    case $1 in
      -h | --help) bench_help; exit 0 ;;
    esac
    if [[ $allowed != *" $1 "* ]]; then
      echo "$BENCH_NAME: unknown argument '$1'" >&2
      exit 2
    fi
    if [ "$1" != --quick ] && [ $# -lt 2 ]; then
      echo "$BENCH_NAME: $1 needs a value" >&2
      exit 2
    fi
    case $1 in
      --build-dir) LORVANE_BUILD_DIR=$2 ;;
      --baseline) baseline=$2 ;;
      --quick) quick=1 ;;
      --runs) runs=$2 ;;
      --jobs) jobs=(--jobs "$2") ;;
      --resolution) resolution=$2 ;;
      --table) table=$2 ;;
    esac
    [ "$1" = --quick ] || shift
    shift
  done
  bench_locate
}

# The script's opening comment, after its #! line, without the "# ".
bench_help() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
}

# require_programs PROGRAM...: ends the benchmark with status 2 when one of
# them is not there to run.
require_programs() {
  local program
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "$BENCH_NAME: no program at '$program' (build it; give --baseline)" >&2
      exit 2
    fi
  done
}

# require_tools TOOL...: the same for programs on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$BENCH_NAME: $tool is missing" >&2; exit 2; }
  done
}

require_corpus() {
  [ -d "$LORVANE_CORPUS_DIR" ] || { echo "$BENCH_NAME: no corpus at $LORVANE_CORPUS_DIR" >&2; exit 2; }
}

# Ends the benchmark with status 2 when lorvane-convert or the corpus is missing.
require_convert_and_corpus() {
  if [ ! -x "$LORVANE_CONVERT" ]; then
    echo "$BENCH_NAME: no lorvane-convert at $LORVANE_CONVERT (build it, or use --build-dir)" >&2
    exit 2
  fi
  require_corpus
}

now_ns() { date +%s%N; }

# bench_workspace NAME: a fresh folder $work, removed on exit, holding the
# crash log; no stored window settings, so every run uses the built-in printer.
bench_workspace() {
  work=$(mktemp -d "/tmp/lorvane-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  BENCH_CRASH_LOG=$work/crashes
  : >"$BENCH_CRASH_LOG"
  export LORVANE_SETTINGS=$work/settings.ini
}

# bench_printer [LINE...]: the printers lorvane-convert knows are one 600 dpi
# A4 PostScript printer, with the LINEs added to its section.
bench_printer() {
  export LORVANE_PRINTERS=$work/printers.conf
  printf '[Bench PostScript]\nresolution = 600\npaper = a4\n' >"$LORVANE_PRINTERS"
  [ $# -eq 0 ] || printf '%s\n' "$@" >>"$LORVANE_PRINTERS"
}

# bench_exit: status 1, the crashes listed, when a program crashed; else 0.
bench_exit() {
  if [ -s "$BENCH_CRASH_LOG" ]; then
    echo
    echo "CRASHES:"
    sort -u "$BENCH_CRASH_LOG" | cut -c 1-300
    exit 1
  fi
  exit 0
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
# names) in turn, A B B A A B ..., and prints the median seconds of A, of B,
# and the median of the per-pair ratios A/B: pairing keeps a ratio fair while
# a busy machine's speed drifts, and swapping the order each pair shares out
# what one run leaves the next (the kernel writing back its files).
paired() {
  local runs=$1 a=$2 b=$3 i start ta tb
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      start=$(now_ns); run_quiet $a; ta=$(($(now_ns) - start))
      start=$(now_ns); run_quiet $b; tb=$(($(now_ns) - start))
    else
      start=$(now_ns); run_quiet $b; tb=$(($(now_ns) - start))
      start=$(now_ns); run_quiet $a; ta=$(($(now_ns) - start))
    fi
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
