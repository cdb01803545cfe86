#!/usr/bin/env bash
# report_folder.sh: the report folder of 10^6 generated lines, and how fast Chromium opens it.
#
# Usage: bench/report_folder.sh BUILD_DIR [OTHER_BUILD_DIR] [RUNS]
#
# BUILD_DIR holds breakout and loggen (a build of this tree); OTHER_BUILD_DIR, when given, holds
# another breakout to compare with (for instance a build of an earlier commit), run the same way:
# both pages, a fresh report folder and state file each time, the two programs taking turns.
# Prints the median wall time of RUNS runs (default 5) of each, the largest report file, the
# report's total bytes and file count, then Chromium's load times (bench/browser_load.mjs) for
# the report of BUILD_DIR's program. WORK_DIR (default /tmp/breakout-bench) holds the log and
# the reports.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
OTHER=${2:+$(cd "$2" && pwd)}
RUNS=${3:-5}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK_DIR=${WORK_DIR:-/tmp/breakout-bench}
mkdir -p "$WORK_DIR"
LOG=$WORK_DIR/gen-1e6.log
[ -f "$LOG" ] || "$BUILD/loggen" --seed 1 --lines 1000000 --out "$LOG"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# one NAME EXE: one run into $WORK_DIR/folder.NAME; prints its wall seconds. What the run before
# wrote reaches the disk first (sync), so that no run pays for another's writing.
one() {
  rm -rf "$WORK_DIR/folder.$1" "$WORK_DIR/folder-state.$1"
  sync
  local t0 t1
  t0=$(now)
  "$2" -q -o "$WORK_DIR/folder.$1" --state "$WORK_DIR/folder-state.$1" "$LOG"
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

declare -a NEW OLD
for ((r = 1; r <= RUNS; ++r)); do
  NEW+=("$(one new "$BUILD/breakout")")
  [ -n "$OTHER" ] && OLD+=("$(one old "$OTHER/breakout")")
done
NEWS=$(printf '%s\n' "${NEW[@]}" | median)
echo "== 10^6 generated lines ($(stat -c %s "$LOG") bytes), median of $RUNS runs, both pages"
describe() { # describe NAME WALL
  local d=$WORK_DIR/folder.$1
  printf '%-5s wall %.3f s; %d files, %d bytes in all; largest %s (%d bytes); state %d bytes\n' \
    "$1" "$2" "$(find "$d" -type f | wc -l)" \
    "$(find "$d" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')" \
    "$(find "$d" -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2)" \
    "$(find "$d" -type f -printf '%s\n' | sort -n | tail -1)" \
    "$(stat -c %s "$WORK_DIR/folder-state.$1")"
}
describe new "$NEWS"
if [ -n "$OTHER" ]; then
  OLDS=$(printf '%s\n' "${OLD[@]}" | median)
  describe old "$OLDS"
  printf 'new against old: %+.1f%% wall time\n' "$(echo "($NEWS / $OLDS - 1) * 100" | bc -l)"
fi
echo "== Chromium's load times (median of 5 loads, each in a fresh context)"
node "$SRC/bench/browser_load.mjs" "$WORK_DIR/folder.new" 5
