#!/usr/bin/env bash
# Start-up of the real program under Xvfb on a library of 10,000 books with ~30 KB covers, on the
# Books tab: time from process start to the first painted library frame (the grid with cards),
# with and without the launch cache, and to the window being mapped as an outside poll sees it;
# then the ratios of this run's medians and the runs in which the cache painted before the reload.
# Usage: bash bench/startup_bench.sh [runs (default 7)] [books (default 10000)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
books="${2:-10000}"
build_dir="${QUORVEL_BUILD_DIR:-build}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" --target quorvel startup_fixture --parallel "$(nproc)" >/dev/null

work="$(mktemp -d /tmp/quorvel-startup.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run" QUORVEL_LOG_PATH="$work/quorvel.log" QUORVEL_STARTUP_TRACE=1 QT_QPA_PLATFORM=xcb
unset QUORVEL_AUDIBLE_APP
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Quorvel" && chmod 700 "$XDG_RUNTIME_DIR"
support="$XDG_DATA_HOME/Quorvel"
echo "Building the fixture library ($books books)…"
QT_QPA_PLATFORM=offscreen "$build_dir/bench/startup_fixture" "$support" "$books"
# The day's update check has run, so no run reaches the network; written through Qt, in the
# form the program reads.
QT_QPA_PLATFORM=offscreen "$build_dir/bench/startup_fixture" --mark-update-check "$XDG_CONFIG_HOME/Quorvel/Quorvel.conf" >/dev/null

# The server picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] && export DISPLAY=":$(head -n1 "$work/display")"
[ -n "${DISPLAY:-}" ] || { echo "No Xvfb display could be started." >&2; exit 1; }

now_ms() { date +%s%3N; }

# One run: prints "<stage>=<ms since process start>" lines and "mapped=<ms>", then "run=end".
one_run() {
  local trace="$work/trace.txt" start mapped="" line
  : > "$trace"
  start=$(now_ms)
  "$build_dir/quorvel" 2> "$trace" &
  app_pid=$!
  # The outside poll: the window named Quorvel appears in the X tree.
  for _ in $(seq 2000); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Quorvel"'; then mapped=$(( $(now_ms) - start )); break; fi
    sleep 0.005
  done
  for _ in $(seq 600); do grep -q "quorvel-startup: paint " "$trace" && break; sleep 0.05; done
  kill -TERM "$app_pid"; wait "$app_pid" || true; app_pid=""
  sed -n 's/^quorvel-startup: \(.*\) \([0-9.]*\) ms [0-9]*$/\1=\2/p' "$trace"
  echo "mapped=${mapped:-NA}"
  echo "run=end"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "NA"; exit } if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

report() {
  local label="$1" file="$2" stage
  echo "$label (median of $runs runs, ms since process start):"
  for stage in main qt model "cache read" "cache shown" prepare reload paint mapped; do
    printf '  %-12s %s\n' "$stage" "$(grep "^$stage=" "$file" | cut -d= -f2 | grep -v NA | median)"
  done
}

echo "Warm-up run (fills the launch cache and the file cache)…"
one_run > /dev/null

with="$work/with.txt"; without="$work/without.txt"; : > "$with"; : > "$without"
for run in $(seq "$runs"); do
  one_run >> "$with"
  rm -f "$support/Launch Library.plist" "$support/Launch Appearance.plist"
  one_run >> "$without"
  echo "  run $run done"
done

report "With the launch cache" "$with"
report "Without the launch cache" "$without"

# Ratios of this run's medians, and the runs in which the cache painted before the reload ended.
stage_median() { grep "^$2=" "$1" | cut -d= -f2 | grep -v NA | median; }
with_paint=$(stage_median "$with" paint)
without_paint=$(stage_median "$without" paint)
with_mapped=$(stage_median "$with" mapped)
# A run ends at its first library frame, so a reload that has not ended by then is missing.
cache_first=$(awk -F= '$1 == "paint" { p = $2 } $1 == "reload" { r = $2 }
  $1 == "run" { if (p != "" && (r == "" || p + 0 < r + 0)) n++; p = ""; r = "" } END { print n + 0 }' "$with")
echo "Ratios (medians of this run; load: $(cut -d' ' -f1-3 /proc/loadavg)):"
awk -v w="$with_paint" -v o="$without_paint" -v m="$with_mapped" 'BEGIN {
  printf "  first frame with cache / without:        %.2fx (goal <= 0.35x)\n", w / o
  printf "  first frame with cache / window mapped:  %.2fx (goal <= 1.6x)\n", w / m }'
echo "  cache painted before the reload:         $cache_first of $runs runs (goal: every run)"
echo "Goal: 150 ms or less to the first library frame (paint)."
