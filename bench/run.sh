#!/usr/bin/env bash
# run.sh: builds breakout, generates logs of 10^5 and 10^6 lines and times whole runs on them.
#
# Usage: bench/run.sh [RUNS]     (RUNS: runs per figure, the median is shown; default 5)
#
# Environment: BUILD_DIR (default /tmp/breakout-bench/build), WORK_DIR (default
# /tmp/breakout-bench: logs, reports and state files), SHARED_DATA (default ../shared/data
# beside the source tree; its apache_logs, repeated to 10^6 lines, is a third input when present).
#
# For every input it measures, each as the median of RUNS runs:
#   both     both pages, the whole run: reading, both reports and the state file saved
#   path     --pages PathBreakout alone, the whole run with its report and state
#   count    both pages, reading and counting only (BREAKOUT_NO_REPORTS=1: parse + ProcessAccess,
#            no report and no state written)
# and prints lines per second, wall seconds, peak resident memory, state file bytes and report
# bytes; these runs use the default number of page threads (-j: the cores, at most 8). Then it
# times a later run that loads the state of the 10^6-line log (with an empty log and
# BREAKOUT_NO_REPORTS=1, so the run is the load), and prints the growth from 10^5 to 10^6 lines
# of time per line and memory per line. Last, the pages' threads: on JOBS_LINES generated lines
# (default 10^7, loggen --seed 3; 0 leaves this part out) reading and counting and the whole run
# with -j 1 and with -j 8, and how much faster -j 8 is and how much more memory it takes.
set -euo pipefail

RUNS=${1:-5}
JOBS_LINES=${JOBS_LINES:-10000000}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK_DIR=${WORK_DIR:-/tmp/breakout-bench}
BUILD_DIR=${BUILD_DIR:-$WORK_DIR/build}
SHARED_DATA=${SHARED_DATA:-$SRC/../shared/data}
mkdir -p "$WORK_DIR"

echo "== build ($BUILD_DIR, the project's default build type)"
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD_DIR" >/dev/null # a build folder of its own: its settings stay
else
  cmake -S "$SRC" -B "$BUILD_DIR" -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target breakout ZURazazazad loggen >/dev/null
BREAKOUT=$BUILD_DIR/breakout
LOGGEN=$BUILD_DIR/loggen

# Peak resident memory: GNU time when it is installed, else a small getrusage wrapper.
if [ -x /usr/bin/time ] && /usr/bin/time -f %M true >/dev/null 2>&1; then
  PEAK=(/usr/bin/time -o "$WORK_DIR/peak" -f %M)
else
  cat >"$WORK_DIR/peak.cpp" <<'EOF'
// peak: runs a command and writes its peak resident memory in KiB to the file named first.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  pid_t P = fork();
  if (P == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int St = 0;
  waitpid(P, &St, 0);
  struct rusage U;
  getrusage(RUSAGE_CHILDREN, &U);
  if (FILE *F = std::fopen(argv[1], "w")) {
    std::fprintf(F, "%ld\n", U.ru_maxrss);
    std::fclose(F);
  }
  return WIFEXITED(St) ? WEXITSTATUS(St) : 1;
}
EOF
  c++ -O2 -o "$WORK_DIR/peak" "$WORK_DIR/peak.cpp"
  PEAK=("$WORK_DIR/peak" "$WORK_DIR/peak")
fi

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bytes_of() { # total bytes of the regular files named, or below the folders named, that exist
  local total=0 f
  for f in "$@"; do
    [ -e "$f" ] && total=$((total + $(find "$f" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')))
  done
  echo "$total"
}

# time_runs NAME LOG [ENV=VALUE] -- ARGS... : RUNS runs of breakout on LOG with a fresh report
# folder and state file each time; sets WALL (median seconds), RSS (median KiB), STATE_BYTES and
# REPORT_BYTES (of the last run).
time_runs() {
  local name=$1 log=$2 envv=$3
  shift 4
  local walls=() rsses=()
  for ((r = 1; r <= RUNS; ++r)); do
    rm -rf "$WORK_DIR/out.$name" "$WORK_DIR/state.$name"
    local t0 t1
    t0=$(now)
    env $envv "${PEAK[@]}" "$BREAKOUT" -q -o "$WORK_DIR/out.$name" --state "$WORK_DIR/state.$name" "$@" "$log" \
      2>"$WORK_DIR/stderr.$name"
    t1=$(now)
    walls+=("$(echo "$t1 - $t0" | bc -l)")
    rsses+=("$(cat "$WORK_DIR/peak")")
  done
  WALL=$(printf '%s\n' "${walls[@]}" | median)
  RSS=$(printf '%s\n' "${rsses[@]}" | median)
  STATE_BYTES=$(bytes_of "$WORK_DIR/state.$name")
  REPORT_BYTES=$(bytes_of "$WORK_DIR/out.$name")
}

row() { # row INPUT MEASURE LINES
  printf '%-14s %-6s %9d %12.0f %8.3f %9.1f %12s %12s\n' "$1" "$2" "$3" \
    "$(echo "$3 / $WALL" | bc -l)" "$WALL" "$(echo "$RSS / 1024" | bc -l)" "$STATE_BYTES" "$REPORT_BYTES"
}

echo "== logs ($WORK_DIR)"
"$LOGGEN" --lines 100000 --seed 1 --out "$WORK_DIR/gen-1e5.log"
"$LOGGEN" --lines 1000000 --seed 1 --out "$WORK_DIR/gen-1e6.log"
INPUTS=(gen-1e5 gen-1e6)
if [ -f "$SHARED_DATA/apache_logs" ]; then
  : >"$WORK_DIR/apache-1e6.log"
  while [ "$(wc -l <"$WORK_DIR/apache-1e6.log")" -lt 1000000 ]; do
    cat "$SHARED_DATA/apache_logs" >>"$WORK_DIR/apache-1e6.log"
  done
  head -n 1000000 "$WORK_DIR/apache-1e6.log" >"$WORK_DIR/apache-1e6.tmp"
  mv "$WORK_DIR/apache-1e6.tmp" "$WORK_DIR/apache-1e6.log"
  INPUTS+=(apache-1e6)
else
  echo "(no $SHARED_DATA/apache_logs: that input is skipped)"
fi
: >"$WORK_DIR/empty.log"

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM; median of $RUNS runs"
printf '%-14s %-6s %9s %12s %8s %9s %12s %12s\n' input run lines lines/s wall_s peak_MiB \
  state_bytes report_bytes
declare -A WALLS RSSES
for in in "${INPUTS[@]}"; do
  log=$WORK_DIR/$in.log
  lines=$(wc -l <"$log")
  bytes=$(bytes_of "$log")
  time_runs "$in.both" "$log" "" --
  row "$in" both "$lines"
  WALLS[$in.both]=$WALL RSSES[$in.both]=$RSS
  [ "$in" = gen-1e6 ] && cp "$WORK_DIR/state.$in.both" "$WORK_DIR/state-1e6.saved"
  [ "$in" = gen-1e6 ] && STATE_1E6=$STATE_BYTES LOG_1E6=$bytes
  time_runs "$in.path" "$log" "" -- --pages PathBreakout
  row "$in" path "$lines"
  WALLS[$in.path]=$WALL
  time_runs "$in.count" "$log" "BREAKOUT_NO_REPORTS=1" --
  row "$in" count "$lines"
  WALLS[$in.count]=$WALL
done

echo "== a later run that loads the state of gen-1e6 (empty log, BREAKOUT_NO_REPORTS=1)"
walls=()
for ((r = 1; r <= RUNS; ++r)); do
  cp "$WORK_DIR/state-1e6.saved" "$WORK_DIR/state.load"
  t0=$(now)
  BREAKOUT_NO_REPORTS=1 "$BREAKOUT" -q -o "$WORK_DIR/out.load" --state "$WORK_DIR/state.load" \
    "$WORK_DIR/empty.log" 2>"$WORK_DIR/stderr.load"
  t1=$(now)
  walls+=("$(echo "$t1 - $t0" | bc -l)")
done
WALL=$(printf '%s\n' "${walls[@]}" | median)
printf 'load: %d records in %.3f s: %.0f records/s; state file %d bytes = %.3f of the log (%d bytes)\n' \
  1000000 "$WALL" "$(echo "1000000 / $WALL" | bc -l)" "$STATE_1E6" \
  "$(echo "$STATE_1E6 / $LOG_1E6" | bc -l)" "$LOG_1E6"

echo "== growth, gen-1e6 against gen-1e5 (per line: 10x the lines should cost 10x)"
for m in both path count; do
  printf '%-6s time per line x%.2f\n' $m \
    "$(echo "(${WALLS[gen-1e6.$m]} / 1000000) / (${WALLS[gen-1e5.$m]} / 100000)" | bc -l)"
done
printf 'both   memory per line x%.2f\n' \
  "$(echo "(${RSSES[gen-1e6.both]} / 1000000) / (${RSSES[gen-1e5.both]} / 100000)" | bc -l)"

if [ "$JOBS_LINES" -gt 0 ]; then
  echo "== the pages' threads (-j), $JOBS_LINES generated lines (loggen --seed 3)"
  "$LOGGEN" --lines "$JOBS_LINES" --seed 3 --out "$WORK_DIR/gen-jobs.log"
  printf '%-14s %-6s %9s %12s %8s %9s %12s %12s\n' input run lines lines/s wall_s peak_MiB \
    state_bytes report_bytes
  declare -A JW JR
  for j in 1 8; do
    time_runs "jobs.count.$j" "$WORK_DIR/gen-jobs.log" "BREAKOUT_NO_REPORTS=1" -- -j "$j"
    row gen-jobs "count-j$j" "$JOBS_LINES"
    JW[count.$j]=$WALL JR[count.$j]=$RSS
    time_runs "jobs.both.$j" "$WORK_DIR/gen-jobs.log" "" -- -j "$j"
    row gen-jobs "both-j$j" "$JOBS_LINES"
    JW[both.$j]=$WALL JR[both.$j]=$RSS
    rm -rf "$WORK_DIR/out.jobs.both.$j" # several GB of report
  done
  for m in count both; do
    printf '%-6s -j 8 against -j 1: %.2f times as fast, peak memory x%.2f\n' $m \
      "$(echo "${JW[$m.1]} / ${JW[$m.8]}" | bc -l)" "$(echo "${JR[$m.8]} / ${JR[$m.1]}" | bc -l)"
  done
fi
