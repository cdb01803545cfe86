#!/usr/bin/env bash
# scale.sh: the figures of a run at 10^7 lines: workers (-j), shards, merge and reduce, memory,
# cores kept busy, growth from 10^6 lines, and the wall time against another log analyser run on
# the same log in the same paired runs, when one is installed. The shards' part ends with the
# reduce's peak memory and wall time against one run's, and the whole chain's (split, shard runs
# side by side, reduce) against one run's.
#
# Usage: bench/scale.sh [RUNS]     (RUNS: paired runs per figure, the median is shown; default 3)
#
# Environment: BUILD_DIR (default /tmp/breakout-bench/build), WORK_DIR (default
# /tmp/breakout-bench: logs, reports and states; the 10^7-line log takes 2.5 GB there), LINES
# (default 10000000), HOSTS (the generated logs' clients, default 5000; loggen takes up to
# 1000000, which gives some 746,000 clients at 10^7 lines), SHARDS (default 8; SKIP_SHARDS=1
# leaves them out), SHARED_DATA (default
# ../shared/data beside the source tree: its apache_logs repeated to 10^6 lines is the third
# input), PEER (default: webalizer when it is on the PATH; "none" for no peer). Each report folder
# is removed once measured (those of 10^7 lines are 5.7 GB).
#
# Every run is timed with GNU time (wall, user, sys, peak resident memory); "cores" is user+sys
# over wall. The peer gets the same log with a fresh output folder in each pair, runs right after
# breakout, and "x peer" is breakout's median wall time over the peer's. The peer (webalizer) runs
# with a configuration of one line, "FoldSeqErr yes": without it webalizer ignores every line
# dated before the line it read last, which on the sample repeated 100 times is 97% of them, so
# it would be timed on a fraction of the log. After each input's pairs the script prints the
# peer's own count of what it read (its closing "N records ..." line), which names any lines it
# still ignored or found bad.
set -euo pipefail

RUNS=${1:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK_DIR=${WORK_DIR:-/tmp/breakout-bench}
BUILD_DIR=${BUILD_DIR:-$WORK_DIR/build}
SHARED_DATA=${SHARED_DATA:-$SRC/../shared/data}
LINES=${LINES:-10000000}
SHARDS=${SHARDS:-8}
HOSTS=${HOSTS:-5000}
PEER=${PEER:-$(command -v webalizer || echo none)}
mkdir -p "$WORK_DIR"

if ! [ -x /usr/bin/time ] || ! /usr/bin/time -f %M true >/dev/null 2>&1; then
  echo "scale.sh: needs GNU time (/usr/bin/time, Debian package time)" >&2
  exit 1
fi

echo "== build ($BUILD_DIR)"
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD_DIR" >/dev/null
else
  cmake -S "$SRC" -B "$BUILD_DIR" -DBUILD_TESTING=OFF >/dev/null
fi
JOBS=$(nproc)
[ "$JOBS" -le 8 ] || JOBS=8
cmake --build "$BUILD_DIR" -j"$JOBS" --target breakout ZURazazazad loggen >/dev/null
BREAKOUT=$BUILD_DIR/breakout
LOGGEN=$BUILD_DIR/loggen

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bytes_of() {
  local total=0 f
  for f in "$@"; do
    [ -e "$f" ] && total=$((total + $(find "$f" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')))
  done
  echo "$total"
}

# timed OUTFILE CMD...: runs CMD under GNU time; OUTFILE gets "wall user sys peak_KiB".
timed() {
  local out=$1
  shift
  /usr/bin/time -o "$out" -f '%e %U %S %M' "$@"
}

# one_run NAME LOG ARGS...: one breakout run with a fresh folder and state; its figures in
# $WORK_DIR/t.NAME.
one_run() {
  local name=$1 log=$2
  shift 2
  rm -rf "$WORK_DIR/out.$name" "$WORK_DIR/state.$name"
  timed "$WORK_DIR/t.$name" "$BREAKOUT" -q -o "$WORK_DIR/out.$name" --state "$WORK_DIR/state.$name" \
    "$@" "$log" 2>"$WORK_DIR/stderr.$name"
}

# The peer's configuration: lines out of time order are counted, not dropped.
PEER_CONF=$WORK_DIR/peer.conf
printf 'FoldSeqErr yes\n' >"$PEER_CONF"

# peer_run LOG: one run of the peer with a fresh output folder; figures in t.peer, its messages
# (a few lines) in peer.msg.
peer_run() {
  rm -rf "$WORK_DIR/peer-out" && mkdir -p "$WORK_DIR/peer-out"
  (cd "$WORK_DIR/peer-out" && timed "$WORK_DIR/t.peer" "$PEER" -c "$PEER_CONF" -n example.org \
    -o "$WORK_DIR/peer-out" "$1" >"$WORK_DIR/peer.msg" 2>&1)
}

# Medians of the figures gathered in the arrays W (wall), C (cores) and M (peak MiB).
summarise() {
  WALL=$(printf '%s\n' "${W[@]}" | median)
  CORES=$(printf '%s\n' "${C[@]}" | median)
  PEAK=$(printf '%s\n' "${M[@]}" | median)
}
gather() { # gather FILE: adds one run's figures to W, C and M
  read -r wall user sys kib <"$1"
  W+=("$wall")
  C+=("$(echo "($user + $sys) / $wall" | bc -l)")
  M+=("$(echo "$kib / 1024" | bc -l)")
}

# measure NAME LOG ARGS...: RUNS runs (paired with the peer when PAIR=1); prints one row and
# leaves WALL, CORES, PEAK and PEER_WALL set.
measure() {
  local name=$1 log=$2
  shift 2
  local W=() C=() M=() PW=() PM=()
  for ((r = 1; r <= RUNS; ++r)); do
    one_run "$name" "$log" "$@"
    gather "$WORK_DIR/t.$name"
    if [ "${PAIR:-0}" = 1 ] && [ "$PEER" != none ]; then
      peer_run "$log"
      read -r pw _ _ pkib <"$WORK_DIR/t.peer"
      PW+=("$pw") PM+=("$(echo "$pkib / 1024" | bc -l)")
    fi
  done
  rm -rf "$WORK_DIR/out.$name" "$WORK_DIR/peer-out"
  summarise
  PEER_WALL='' PEER_PEAK=''
  if [ ${#PW[@]} -gt 0 ]; then
    PEER_WALL=$(printf '%s\n' "${PW[@]}" | median)
    PEER_PEAK=$(printf '%s\n' "${PM[@]}" | median)
  fi
  local lines
  lines=$(wc -l <"$log")
  printf '%-12s %-22s %9.3f %11.0f %6.1f %9.1f' "$(basename "$log" .log)" "$name" "$WALL" \
    "$(echo "$lines / $WALL" | bc -l)" "$CORES" "$PEAK"
  if [ -n "$PEER_WALL" ]; then
    printf ' %8.3f %7.2f %10.1f\n' "$PEER_WALL" "$(echo "$WALL / $PEER_WALL" | bc -l)" "$PEER_PEAK"
    printf '%-12s peer read: %s\n' '' "$(grep -E '^[0-9]+ records' "$WORK_DIR/peer.msg" ||
      echo "no count in its output: $(tail -n 1 "$WORK_DIR/peer.msg")")"
  else
    printf '\n'
  fi
}

echo "== logs ($WORK_DIR)"
HOSTS_NAME=$([ "$HOSTS" = 5000 ] || echo "-h$HOSTS")
BIG=$WORK_DIR/gen3-$LINES$HOSTS_NAME.log
[ -f "$BIG" ] || "$LOGGEN" --seed 3 --hosts "$HOSTS" --lines "$LINES" --out "$BIG"
SMALL=$WORK_DIR/gen3-$((LINES / 10))$HOSTS_NAME.log
[ -f "$SMALL" ] || "$LOGGEN" --seed 3 --hosts "$HOSTS" --lines $((LINES / 10)) --out "$SMALL"
SAMPLE=
if [ -f "$SHARED_DATA/apache_logs" ]; then
  SAMPLE=$WORK_DIR/apache-1e6.log
  if [ ! -f "$SAMPLE" ]; then
    for ((i = 0; i < 100; ++i)); do cat "$SHARED_DATA/apache_logs"; done >"$SAMPLE"
  fi
fi

echo "== machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM;" \
  "median of $RUNS runs; peer: $PEER, configured with \"FoldSeqErr yes\" (lines out of time order counted)"
printf '%-12s %-22s %9s %11s %6s %9s %8s %7s %10s\n' input run wall_s lines/s cores peak_MiB peer_s x_peer \
  peer_MiB

PAIR=1 measure "both" "$BIG" --
BIG_WALL=$WALL BIG_PEAK=$PEAK
PAIR=1 measure "both" "$SMALL" --
SMALL_WALL=$WALL SMALL_PEAK=$PEAK
if [ -n "$SAMPLE" ]; then
  PAIR=1 measure "both" "$SAMPLE" --
fi
measure "both -j 1" "$BIG" -j 1
J1_WALL=$WALL J1_PEAK=$PEAK
measure "both -j 8" "$BIG" -j 8
J8_WALL=$WALL J8_PEAK=$PEAK
BREAKOUT_NO_REPORTS=1 measure "count -j 1" "$BIG" -j 1
C1_WALL=$WALL
BREAKOUT_NO_REPORTS=1 measure "count -j 8" "$BIG" -j 8
C8_WALL=$WALL

big_lines=$(wc -l <"$BIG")
small_lines=$(wc -l <"$SMALL")
echo "== figures"
printf 'growth %s to %s lines: time per line x%.2f, memory per line x%.2f\n' "$small_lines" "$big_lines" \
  "$(echo "($BIG_WALL / $big_lines) / ($SMALL_WALL / $small_lines)" | bc -l)" \
  "$(echo "($BIG_PEAK / $big_lines) / ($SMALL_PEAK / $small_lines)" | bc -l)"
printf -- '-j 8 against -j 1: reading and counting x%.2f faster, whole run x%.2f faster, peak memory x%.2f\n' \
  "$(echo "$C1_WALL / $C8_WALL" | bc -l)" "$(echo "$J1_WALL / $J8_WALL" | bc -l)" \
  "$(echo "$J8_PEAK / $J1_PEAK" | bc -l)"
printf 'state file of %s lines: %d bytes\n' "$big_lines" "$(bytes_of "$WORK_DIR/state.both -j 8")"

# Shards: the log cut by client, every piece run as its own process (all at once), then merged.
if [ "${SKIP_SHARDS:-0}" = 1 ]; then
  echo "(SKIP_SHARDS=1: shards skipped)"
elif "$BREAKOUT" split --help >/dev/null 2>&1 && "$BREAKOUT" merge --help >/dev/null 2>&1; then
  echo "== $SHARDS shards and a merge"
  S=$WORK_DIR/shards
  rm -rf "$S" && mkdir -p "$S"
  timed "$S/t.split" "$BREAKOUT" split --by-client "$SHARDS" --prefix "$S/piece" "$BIG"
  read -r split_wall _ _ split_kib <"$S/t.split"
  t0=$(date +%s.%N)
  pids=()
  for ((k = 1; k <= SHARDS; ++k)); do
    timed "$S/t.shard-$k" "$BREAKOUT" -q -j 1 --shard "$k" -o "$S/out-$k" --state "$S/shard-$k.state" \
      "$S/piece-$k.log" 2>"$S/stderr.$k" &
    pids+=($!)
  done
  for ((k = 1; k <= SHARDS; ++k)); do
    if ! wait "${pids[$((k - 1))]}"; then
      echo "scale.sh: shard $k failed:" >&2
      cat "$S/stderr.$k" >&2
      exit 1
    fi
  done
  t1=$(date +%s.%N)
  shard_walls=() shard_peaks=() shard_states=()
  for ((k = 1; k <= SHARDS; ++k)); do
    read -r w _ _ kib <"$S/t.shard-$k"
    shard_walls+=("$w") shard_peaks+=("$(echo "$kib / 1024" | bc -l)")
    shard_states+=("$(bytes_of "$S/shard-$k.state")")
  done
  states=() reports=()
  for ((k = 1; k <= SHARDS; ++k)); do
    states+=("$S/shard-$k.state")
    reports+=(--reports "$S/out-$k")
  done
  timed "$S/t.merge" "$BREAKOUT" merge -q -o "$S/merged" --state "$S/merged.state" "${states[@]}"
  read -r merge_wall _ _ merge_kib <"$S/t.merge"
  printf 'split: %.3f s, peak %.1f MiB\n' "$split_wall" "$(echo "$split_kib / 1024" | bc -l)"
  printf 'shards side by side: %.3f s; each: wall %s s, peak %s MiB, state %s bytes\n' \
    "$(echo "$t1 - $t0" | bc -l)" "$(printf '%.2f ' "${shard_walls[@]}")" \
    "$(printf '%.0f ' "${shard_peaks[@]}")" "${shard_states[*]}"
  printf 'merge with reports: %.3f s, peak %.1f MiB, merged state %d bytes\n' "$merge_wall" \
    "$(echo "$merge_kib / 1024" | bc -l)" "$(bytes_of "$S/merged.state")"
  timed "$S/t.mergestate" "$BREAKOUT" merge -q --state "$S/merged2.state" "${states[@]}"
  read -r ms_wall _ _ ms_kib <"$S/t.mergestate"
  printf 'merge of the states alone: %.3f s, peak %.1f MiB\n' "$ms_wall" "$(echo "$ms_kib / 1024" | bc -l)"
  rm -rf "$S/merged"
  # The reduce: the shards' summaries joined, their detailed reports placed (hard links).
  RW=() RM=()
  for ((r = 1; r <= RUNS; ++r)); do
    rm -rf "$S/reduced"
    timed "$S/t.reduce" "$BREAKOUT" merge -q -o "$S/reduced" "${reports[@]}" "${states[@]}"
    read -r w _ _ kib <"$S/t.reduce"
    RW+=("$w") RM+=("$(echo "$kib / 1024" | bc -l)")
  done
  reduce_wall=$(printf '%s\n' "${RW[@]}" | median)
  reduce_peak=$(printf '%s\n' "${RM[@]}" | median)
  runs_wall=$(echo "$t1 - $t0" | bc -l)
  chain_wall=$(echo "$split_wall + $runs_wall + $reduce_wall" | bc -l)
  printf 'reduce (merge --reports, median of %d): %.3f s, peak %.1f MiB, %s bytes placed\n' "$RUNS" \
    "$reduce_wall" "$reduce_peak" "$(bytes_of "$S/reduced")"
  printf 'reduce against one run: memory x%.3f (target <= 0.25), wall x%.3f (target <= 0.15)\n' \
    "$(echo "$reduce_peak / $BIG_PEAK" | bc -l)" "$(echo "$reduce_wall / $BIG_WALL" | bc -l)"
  printf 'whole chain (split %.2f + shards %.2f + reduce %.2f s) against one run: x%.2f (target <= 1.6)\n' \
    "$split_wall" "$runs_wall" "$reduce_wall" "$(echo "$chain_wall / $BIG_WALL" | bc -l)"
  if command -v parallel >/dev/null 2>&1; then
    rm -rf "$S/chain" "$S/chain-out"
    timed "$S/t.chain" env BREAKOUT="$BREAKOUT" bash "$SRC/tools/shard-run.sh" -q -n "$SHARDS" \
      -w "$S/chain" -o "$S/chain-out" "$BIG"
    read -r cw _ _ _ <"$S/t.chain"
    printf 'tools/shard-run.sh, the whole chain: %.3f s, x%.2f one run\n' "$cw" "$(echo "$cw / $BIG_WALL" | bc -l)"
    rm -rf "$S/chain" "$S/chain-out"
  fi
  rm -rf "$S/reduced" "$S"/out-*
else
  echo "(this build has no split and merge commands: shards skipped)"
fi
