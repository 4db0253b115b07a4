#!/usr/bin/env bash
# The window program's start-up: time from starting the process to the main
# window's first paint reaching the screen, target under half a second.
#
# The program is not changed for this: Qt's own painting log says when the
# main window's backing store is first flushed to the X server ("Flushing ...
# of ...MainForm"). The time is taken here, from just before the start to the
# moment that line arrives (Qt's own "%{time process}" clock starts at its first
# log message, not at exec, so it cannot give this figure). Runs under xvfb-run
# with the xcb platform (it starts its own X server when none is given), with
# empty settings, and kills the window once it has painted.
#
# Usage: bench/gui_startup.sh [--runs N] [--build-dir DIR]
#   LORVANE_GUI overrides the program. Exit status 0 whatever the figure,
#   1 when the window crashed or never painted, 2 when it is missing.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=7
bench_options --runs --build-dir -- "$@"
LORVANE_GUI=${LORVANE_GUI:-$LORVANE_BUILD_DIR/src/gui/lorvane}
[ -x "$LORVANE_GUI" ] || { echo "gui_startup.sh: no window program at $LORVANE_GUI" >&2; exit 2; }

# Our own X server, so the figure does not depend on a desktop's compositor.
if [ -z "${LORVANE_GUI_STARTUP_IN_X:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "gui_startup.sh: xvfb-run is needed (package xvfb)" >&2; exit 2; }
  export LORVANE_GUI_STARTUP_IN_X=1 LORVANE_BUILD_DIR LORVANE_GUI
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --runs "$runs"
fi

bench_workspace gui-startup
export QT_QPA_PLATFORM=xcb
export QT_LOGGING_RULES="qt.widgets.painting=true"
export QT_MESSAGE_PATTERN="%{message}"
# Empty settings: no remembered folder, template or window position to load.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

first_paint_pattern='Flushing QRegion.*name="MainForm"'
limit_s=10

# One start: prints the seconds to first paint, or "FAIL reason".
one_start() {
  local log=$work/fifo pid start line stamp result="FAIL no first paint within ${limit_s}s"
  rm -f "$log" && mkfifo "$log"
  start=$(now_ns)
  "$LORVANE_GUI" 2>"$log" >/dev/null &
  pid=$!
  exec 3<"$log"
  while IFS= read -r -t "$limit_s" line <&3; do
    if [[ $line =~ $first_paint_pattern ]]; then
      stamp=$(now_ns)
      result=$(calc "($stamp - $start) / 1e9")
      break
    fi
  done
  # Killed while its log is still read, so it never dies of a closed pipe.
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  else
    local status=0
    wait "$pid" || status=$?
    [ "$status" -ge 128 ] && result="FAIL crashed with status $status"
  fi
  exec 3<&-
  echo "$result"
}

echo "window program: $LORVANE_GUI ($runs starts, the first one cold)"
outside=()
failed=0
for ((i = 1; i <= runs; i++)); do
  result=$(one_start)
  if [[ $result == FAIL* ]]; then
    echo "start $i: $result"
    failed=1
  else
    echo "start $i: first paint after $result s"
    outside+=("$result")
  fi
done

if [ ${#outside[@]} -gt 0 ]; then
  median=$(printf '%s\n' "${outside[@]}" | sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
  echo
  table_header
  table_row "window start to first paint (median)" "$median s" "-" "-" "< 0.5 s" "$(verdict "$median" "<" 0.5)"
fi
exit $failed
