#!/usr/bin/env bash
# month.sh: a month of daily runs as cron makes them. Each of DAYS generated days (LINES lines each,
# every line within its own calendar date) is appended to access.log, and after each day
# `breakout --state S -o R access.log` runs; a second variant runs over each day's own file, as
# after a daily rotation. With --period day (used when the binary has it) a day's run should cost
# one day whatever the history; in the default mode (--period all) it grows with the history.
#
# Usage: bench/month.sh [-n LINES] [-d DAYS] [-r RUNS] [-m MODES] [-v VARIANTS] [-b BIG] [-a ADD]
#                       [-j N] [-t] [-k]
#   -n LINES     lines a day (default 100000)
#   -d DAYS      days (default 30)
#   -r RUNS      runs of each day, the median is shown (default 3)
#   -m MODES     periods to measure, space-separated: "day", "all", "week", ... (default: "day all"
#                when breakout has --period, else "all")
#   -v VARIANTS  "append" (one growing access.log), "rotated" (each day's own file) or both
#                (default "append rotated")
#   -b BIG       lines of the day that gets ADD more lines of the same day (default 1000000;
#                0 leaves that part out)
#   -a ADD       lines added to that day (default 1000)
#   -j N         breakout's -j (default: breakout's own default)
#   -t           also print a row for every day, not only day 1 and the last
#   -k           keep the work folder (its path is printed) instead of removing it
#
# Environment: BUILD_DIR (default: build in the source tree; built here with BUILD_JOBS, default
# 4, jobs; configured with BUILD_TESTING=OFF when new), WORK_DIR (default /tmp: a new folder
# breakout-month.XXXXXX inside it holds the logs, states and reports and is removed at the end;
# 30 days of 10^5 lines take about 1.5 GB of logs, and in the default mode day 30's report about
# 2 GB), SEED (loggen's seed, default 1), START (the first day, default 2015-05-17), PEER (default:
# webalizer when on the PATH; "none" for no peer), SNAPSHOT ("link", the default, or "copy"),
# BREAKOUT (the program to measure, default BUILD_DIR/breakout; loggen still comes from BUILD_DIR).
#
# What is measured, for each day: wall time and peak resident memory of the run (GNU time), the
# report files and state files the run wrote (new files and files whose inode, modification time
# or size changed: their number and their bytes), and as a cross-check the bytes the process and
# its threads passed to write() (wchar of /proc/PID/io, read in the shell that waited for it).
# The RUNS runs of a day start from the same state and report: before the first the folders are
# saved as hard links (SNAPSHOT=link; every file breakout writes is renamed into place, so the
# saved links keep the old bytes; the script checks that after every restore) or copies, and
# restored before each further run. With a peer, webalizer's incremental run (-p, with a
# configuration of one line "FoldSeqErr yes", so that lines out of time order are counted and not
# dropped) over the same day's lines runs right after each breakout run, from its own saved
# output folder; "x peer" is breakout's median wall over the peer's.
#
# Under each series the stages the run names (BREAKOUT_STAGE_TIMES=1: reading, reports, state,
# publishing) for day 1 and the last day, and the wall time outside them (the start, loading the
# state, the exit), and after the last day one run with nothing new to read,
# which should write no report file.
#
# Closed periods: with --period day, yesterday's folder (named by its date) must keep every file's
# bytes and modification time through today's runs; the script checks that every day (md5 and
# mtime of each file) and prints PASS or FAIL, and counts the files written outside today's folder.
#
# The BIG + ADD case: a fresh state reads a day of BIG lines, then ADD more lines of the same day
# are appended (the ADD lines are the last of one generated day of BIG + ADD lines, so they come
# later in that day); the share of that day's report bytes that the second run rewrites.
#
# Targets (issue "Periods"): with --period day, day 30 at most 1.25 times day 1 in wall time, in
# peak memory and in bytes written; closed periods untouched; day 30 at most 0.6 times the peer's
# incremental run over the same lines; at most 10% of a day's report bytes rewritten for 1,000
# lines added to a day of 10^6. The script prints PASS or FAIL against each, for every mode (the
# targets are set for --period day; in the default mode the figures show today's growth).
set -Eeuo pipefail
export LC_ALL=C
trap 'echo "month.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR

LINES=100000 DAYS=30 RUNS=3 MODES='' VARIANTS='append rotated' BIG=1000000 ADD=1000 JOBS='' TABLE=0
KEEP=0
usage() { sed -n '8,23p' "$0" | sed 's/^# \{0,1\}//' >&2; }
while getopts 'n:d:r:m:v:b:a:j:tkh' opt; do
  case $opt in
  n) LINES=$OPTARG ;;
  d) DAYS=$OPTARG ;;
  r) RUNS=$OPTARG ;;
  m) MODES=$OPTARG ;;
  v) VARIANTS=$OPTARG ;;
  b) BIG=$OPTARG ;;
  a) ADD=$OPTARG ;;
  j) JOBS=$OPTARG ;;
  t) TABLE=1 ;;
  k) KEEP=1 ;;
  h)
    usage
    exit 0
    ;;
  *)
    usage
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -gt 0 ]; then
  echo "month.sh: unexpected argument '$1'" >&2
  usage
  exit 2
fi
die() {
  echo "month.sh: $*" >&2
  exit 1
}
for v in n:LINES d:DAYS r:RUNS b:BIG a:ADD; do
  name=${v#*:}
  [[ ${!name} =~ ^[0-9]+$ ]] || die "-${v%%:*} wants a whole number, not '${!name}'"
done
[ -z "$JOBS" ] || [[ $JOBS =~ ^[1-9][0-9]*$ ]] || die "-j wants a positive number, not '$JOBS'"
[ "$LINES" -ge 1 ] && [ "$DAYS" -ge 1 ] && [ "$RUNS" -ge 1 ] || die "LINES, DAYS and RUNS must be at least 1"
for v in $VARIANTS; do
  [ "$v" = append ] || [ "$v" = rotated ] || die "unknown variant '$v' (append or rotated)"
done

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SRC/build}
SEED=${SEED:-1}
START=${START:-2015-05-17}
PEER=${PEER:-$(command -v webalizer || echo none)}
SNAPSHOT=${SNAPSHOT:-link}
[ "$SNAPSHOT" = link ] || [ "$SNAPSHOT" = copy ] || die "SNAPSHOT is link or copy, not '$SNAPSHOT'"
date -u -d "$START" +%F >/dev/null 2>&1 || die "START is a date such as 2015-05-17, not '$START'"

if ! [ -x /usr/bin/time ] || ! /usr/bin/time -f %M true >/dev/null 2>&1; then
  die "needs GNU time (/usr/bin/time, Debian package time)"
fi
[ -r /proc/self/io ] || die "needs /proc/PID/io (Linux with task I/O accounting)"
if [ "$PEER" != none ] && ! [ -x "$PEER" ]; then
  echo "month.sh: peer '$PEER' is not an executable: the peer's runs are left out" >&2
  PEER=none
fi
[ "$PEER" != none ] || echo "month.sh: no webalizer on the PATH (Debian package webalizer):" \
  "the paired runs and the x-peer target are left out" >&2

WORK=$(mktemp -d "${WORK_DIR:-/tmp}/breakout-month.XXXXXX")
cleanup() {
  if [ "$KEEP" = 1 ]; then
    echo "(work folder kept: $WORK)" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== build ($BUILD_DIR)"
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD_DIR" >/dev/null
else
  cmake -S "$SRC" -B "$BUILD_DIR" -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j"${BUILD_JOBS:-4}" --target breakout ZURazazazad loggen >/dev/null
BREAKOUT=${BREAKOUT:-$BUILD_DIR/breakout}
LOGGEN=$BUILD_DIR/loggen
HAS_PERIOD=0
if "$BREAKOUT" --help 2>&1 | grep -q -- --period; then HAS_PERIOD=1; fi
if [ -z "$MODES" ]; then
  if [ $HAS_PERIOD = 1 ]; then MODES='day all'; else MODES=all; fi
fi
for m in $MODES; do
  [ "$m" = all ] || [ $HAS_PERIOD = 1 ] || die "this breakout has no --period: mode '$m' cannot run (use -m all)"
done
BREAKOUT_ARGS=()
[ -z "$JOBS" ] || BREAKOUT_ARGS+=(-j "$JOBS")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
calc() { awk "BEGIN { printf \"%.6g\", $* }"; }
day_date() { date -u -d "$START +$(($1 - 1)) days" +%F; } # day_date K: the K-th day's date
mib() { calc "$1 / 1048576"; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "PASS" : "FAIL") }'; } # verdict VALUE LIMIT
SUMMARY=()
say() { # say TEXT: printed now and again at the end
  echo "$*"
  SUMMARY+=("$*")
}

# listing DIR...: the files below the DIRs that exist, one line each: path, inode, mtime, size. The
# state's lock file (empty, opened by every run) is left out.
listing() {
  local d dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  if [ ${#dirs[@]} -gt 0 ]; then
    find "${dirs[@]}" -type f ! -name S.lock -printf '%p\t%i\t%T@\t%s\n' | sort
  fi
}
# written BEFORE AFTER: "files bytes" of the files of AFTER that are new or replaced since BEFORE.
# (Sums are printed with %.0f: awk's %d and print stop being exact or plain past 2^31.)
written() { comm -13 "$1" "$2" | awk -F'\t' '{ n++; s += $4 } END { printf "%.0f %.0f\n", n, s }'; }
# fingerprint DIR: each file's relative path, mtime, size and md5 (nothing when DIR is missing).
fingerprint() {
  [ -d "$1" ] || return 0
  (cd "$1" && find . -type f -printf '%p\t%T@\t%s\n' | sort && find . -type f -print0 | sort -z |
    xargs -0 -r md5sum)
}

# changed_files BEFORE AFTER: how many files two fingerprints disagree on (changed, new or gone).
changed_files() {
  { diff "$1" "$2" || true; } | awk '/^[<>] / { l = substr($0, 3); t = index(l, "\t")
    p[t ? substr(l, 1, t - 1) : substr(l, index(l, "  ") + 2)] = 1 } END { print length(p) }'
}

# measured OUT CMD...: runs CMD under GNU time from a shell that reads, after waiting for it, the
# write() bytes of the whole process tree; OUT gets "wall_s peak_KiB wchar".
measured() {
  local out=$1
  shift
  bash -c '
    out=$1
    shift
    t0=$EPOCHREALTIME
    /usr/bin/time -o "$out.time" -f "%M" "$@" || exit $?
    t1=$EPOCHREALTIME
    while read -r key value; do [ "$key" = wchar: ] && w=$value; done </proc/$$/io
    printf "%s %s %s\n" "$(awk -v a="$t0" -v b="$t1" "BEGIN { printf \"%.4f\", b - a }")" \
      "$(tail -n 1 "$out.time")" "$w" >"$out"' _ "$out" "$@"
}

echo "== machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); free in $WORK: $(df -h --output=avail "$WORK" | tail -n 1 | tr -d ' ')"
echo "== $DAYS days of $LINES lines (loggen --seed $SEED --day DATE, from $START), median of $RUNS runs;" \
  "modes: $MODES; variants: $VARIANTS; breakout ${BREAKOUT_ARGS[*]:-(default -j)}; peer: $PEER"

# The days' logs, made once for every series.
mkdir -p "$WORK/days"
for ((k = 1; k <= DAYS; ++k)); do
  day=$(day_date $k)
  "$LOGGEN" --seed "$SEED" --day "$day" --lines "$LINES" --out "$WORK/days/day-$k.log"
  want=$(date -u -d "$day" +%d/%b/%Y)
  for line in "$(head -n 1 "$WORK/days/day-$k.log")" "$(tail -n 1 "$WORK/days/day-$k.log")"; do
    [[ $line == *"[$want:"* ]] || die "loggen's day $day holds a line of another date: $line"
  done
done
echo "day logs: $(du -sh "$WORK/days" | cut -f1)"

PEER_CONF=$WORK/peer.conf
printf 'FoldSeqErr yes\n' >"$PEER_CONF"

# One series' folders, set by start_series: D (its folder), R (report), SD (the state's folder,
# holding S and its lock), P (the peer's output folder).
start_series() {
  D=$WORK/series
  rm -rf "$D"
  mkdir -p "$D/state" "$D/peer"
  R=$D/report SD=$D/state P=$D/peer
}
snapshot() {
  rm -rf "$D/snap"
  mkdir "$D/snap"
  local how=-al
  [ "$SNAPSHOT" = link ] || how=-a
  if [ -d "$R" ]; then cp $how "$R" "$D/snap/R"; fi
  cp $how "$SD" "$D/snap/S"
  cp -a "$P" "$D/snap/P"
}
# restore BEFORE_R BEFORE_S: the folders as snapshot saved them; with links, checks that no saved
# file was changed in place.
restore() {
  rm -rf "$R" "$SD" "$P"
  local how=-al
  [ "$SNAPSHOT" = link ] || how=-a
  if [ -d "$D/snap/R" ]; then cp $how "$D/snap/R" "$R"; fi
  cp $how "$D/snap/S" "$SD"
  cp -a "$D/snap/P" "$P"
  if [ "$SNAPSHOT" = link ]; then
    if ! cmp -s "$1" <(listing "$R") || ! cmp -s "$2" <(listing "$SD"); then
      diff <(cat "$1" "$2") <(listing "$R" "$SD") | head -n 6 >&2 || true
      die "a run changed a file in place, so hard-linked snapshots do not hold the old bytes: run with SNAPSHOT=copy"
    fi
  fi
}

# run_day MODE INPUT DAYLOG TAG: RUNS runs of one day (each paired with the peer over DAYLOG),
# from the same starting folders; leaves the medians in WALL PEAK RFILES RBYTES SBYTES WCHAR
# PEER_WALL, and the last run's folders in place.
run_day() {
  local mode=$1 input=$2 daylog=$3 tag=$4
  local W=() M=() RF=() RB=() SB=() WC=() PW=() r
  : >"$D/stages"
  listing "$R" >"$D/before.R"
  listing "$SD" >"$D/before.S"
  [ "$RUNS" -eq 1 ] || snapshot
  for ((r = 1; r <= RUNS; ++r)); do
    [ "$r" -eq 1 ] || restore "$D/before.R" "$D/before.S"
    local period=()
    [ $HAS_PERIOD = 0 ] || period=(--period "$mode")
    if ! BREAKOUT_STAGE_TIMES=1 measured "$D/t.run" "$BREAKOUT" "${period[@]}" --state "$SD/S" -o "$R" \
      "${BREAKOUT_ARGS[@]}" "$input" 2>"$D/stderr"; then
      echo "month.sh: $tag: breakout failed:" >&2
      cat "$D/stderr" >&2
      exit 1
    fi
    local read_lines
    read_lines=$(sed -n 's/^breakout: \([0-9]*\) lines.*/\1/p' "$D/stderr" | tail -n 1)
    if [ -n "$EXPECT_LINES" ] && [ "$read_lines" != "$EXPECT_LINES" ]; then
      die "$tag: breakout read ${read_lines:-an unknown number of} lines, not the $EXPECT_LINES new ones: $(tail -n 2 "$D/stderr")"
    fi
    read -r wall kib wchar <"$D/t.run"
    # The stages the run names (BREAKOUT_STAGE_TIMES): "breakout: reports 0.174 s, ... cores". They
    # start once the state is loaded: the rest of the wall time is the start, that load and the exit.
    sed -n 's/^breakout: \([a-z][a-z ]*\) \([0-9.]*\) s, .* cores$/\1\t\2/p' "$D/stderr" |
      awk -F'\t' -v wall="$wall" '{ s += $2; print }
        END { if (NR) printf "other (start, loading the state, exit)\t%.4f\n", wall - s }' >>"$D/stages"
    W+=("$wall") M+=("$(calc "$kib / 1024")") WC+=("$wchar")
    listing "$R" >"$D/after.R"
    listing "$SD" >"$D/after.S"
    read -r files bytes < <(written "$D/before.R" "$D/after.R")
    RF+=("$files") RB+=("$bytes")
    read -r _ bytes < <(written "$D/before.S" "$D/after.S")
    SB+=("$bytes")
    if [ "$PEER" != none ] && [ -n "$daylog" ]; then
      if ! (cd "$P" && measured "$D/t.peer" "$PEER" -p -c "$PEER_CONF" -n example.org -o "$P" "$daylog" \
        >"$D/peer.msg" 2>&1); then
        echo "month.sh: $tag: the peer failed:" >&2
        tail -n 5 "$D/peer.msg" >&2
        exit 1
      fi
      read -r wall _ _ <"$D/t.peer"
      PW+=("$wall")
    fi
  done
  rm -rf "$D/snap"
  WALL=$(printf '%s\n' "${W[@]}" | median)
  PEAK=$(printf '%s\n' "${M[@]}" | median)
  RFILES=$(printf '%s\n' "${RF[@]}" | median)
  RBYTES=$(printf '%s\n' "${RB[@]}" | median)
  SBYTES=$(printf '%s\n' "${SB[@]}" | median)
  WCHAR=$(printf '%s\n' "${WC[@]}" | median)
  PEER_WALL=''
  [ ${#PW[@]} -eq 0 ] || PEER_WALL=$(printf '%s\n' "${PW[@]}" | median)
  # Each stage's median, in the order the run names them.
  STAGES=$(awk -F'\t' '!($1 in n) { order[++k] = $1 } { v[$1, ++n[$1]] = $2 }
    END { for (i = 1; i <= k; ++i) { s = order[i]; m = n[s]
      for (a = 1; a <= m; ++a) for (b = a + 1; b <= m; ++b) if (v[s, b] + 0 < v[s, a] + 0) { t = v[s, a]; v[s, a] = v[s, b]; v[s, b] = t }
      printf "%s%s %.3f s", (i > 1 ? ", " : ""), s, v[s, int((m + 1) / 2)] } }' "$D/stages")
}

HEADER=$(printf '%4s %8s %9s %10s %7s %9s %10s %8s %7s  %s' day wall_s peak_MiB report_MB files state_MB \
  write_MB peer_s x_peer closed)
# row DAY NOTE: one day's figures.
row() {
  local peer='-' ratio='-'
  if [ -n "$PEER_WALL" ]; then
    peer=$(printf '%.3f' "$PEER_WALL")
    ratio=$(printf '%.2f' "$(calc "$WALL / $PEER_WALL")")
  fi
  printf '%4s %8.3f %9.1f %10.2f %7d %9.2f %10.2f %8s %7s  %s\n' "$1" "$WALL" "$PEAK" "$(calc "$RBYTES / 1e6")" \
    "$RFILES" "$(calc "$SBYTES / 1e6")" "$(calc "$WCHAR / 1e6")" "$peer" "$ratio" "$2"
}

# series MODE VARIANT: a month of daily runs.
series() {
  local mode=$1 variant=$2 k closed_ok=0 closed_bad=0 outside_max=0
  local first_wall first_peak first_bytes first_stages
  start_series
  echo
  echo "== --period $mode, $([ "$variant" = append ] && echo "one access.log, a day appended before each run" ||
    echo "each day's own file (rotated daily)")"
  echo "$HEADER"
  for ((k = 1; k <= DAYS; ++k)); do
    local daylog=$WORK/days/day-$k.log input
    if [ "$variant" = append ]; then
      input=$D/access.log
      cat "$daylog" >>"$input"
    else
      input=$daylog
    fi
    local today yesterday closed='n/a'
    today=$(day_date $k)
    yesterday=$(day_date $((k - 1)))
    [ "$mode" != day ] || [ "$k" -eq 1 ] || fingerprint "$R/$yesterday" >"$D/closed.before"
    EXPECT_LINES=$LINES run_day "$mode" "$input" "$daylog" "--period $mode, $variant, day $k"
    if [ "$mode" = day ]; then
      # Files written outside today's folder (the periods' index and what else).
      local outside
      outside=$(comm -13 "$D/before.R" "$D/after.R" | cut -f1 | grep -vc "^$R/$today/" || true)
      [ "$outside" -le "$outside_max" ] || outside_max=$outside
      if [ "$k" -gt 1 ]; then
        if [ ! -d "$R/$yesterday" ]; then
          closed="FAIL (no folder $yesterday)"
        elif [ ! -s "$D/closed.before" ]; then
          closed="FAIL (folder $yesterday was empty)"
        elif cmp -s "$D/closed.before" <(fingerprint "$R/$yesterday"); then
          closed=PASS
        else
          closed="FAIL ($(changed_files "$D/closed.before" <(fingerprint "$R/$yesterday")) of its files changed)"
        fi
        if [ "$closed" = PASS ]; then closed_ok=$((closed_ok + 1)); else closed_bad=$((closed_bad + 1)); fi
      fi
      closed+=" (outside today's folder: $outside files)"
    fi
    local line
    line=$(row "$k" "$closed")
    if [ "$k" -eq 1 ]; then
      first_wall=$WALL first_peak=$PEAK first_bytes=$((RBYTES + SBYTES))
    fi
    if [ "$TABLE" = 1 ] || [ "$k" -eq 1 ] || [ "$k" -eq "$DAYS" ]; then
      echo "$line"
    fi
    [ "$k" -ne 1 ] || first_stages=$STAGES
  done
  echo "stages, day 1: ${first_stages:-(none said)}"
  echo "stages, day $DAYS: ${STAGES:-(none said)}"
  local tag="--period $mode, $variant"
  echo "day $DAYS against day 1 ($tag):"
  local x
  x=$(calc "$WALL / $first_wall")
  say "  $tag: wall day $DAYS/day 1 = $(printf '%.2f' "$x") (target <= 1.25: $(verdict "$x" 1.25))"
  x=$(calc "$PEAK / $first_peak")
  say "  $tag: peak memory day $DAYS/day 1 = $(printf '%.2f' "$x") (target <= 1.25: $(verdict "$x" 1.25))"
  x=$(calc "($RBYTES + $SBYTES) / $first_bytes")
  say "  $tag: bytes written (report + state) day $DAYS/day 1 = $(printf '%.2f' "$x")" \
    "(target <= 1.25: $(verdict "$x" 1.25))"
  if [ -n "$PEER_WALL" ]; then
    x=$(calc "$WALL / $PEER_WALL")
    say "  $tag: day $DAYS against the peer's incremental run, paired = $(printf '%.2f' "$x")" \
      "(target <= 0.6: $(verdict "$x" 0.6)); peer read: $(grep -E '^[0-9]+ records' "$D/peer.msg" || tail -n 1 "$D/peer.msg")"
  fi
  if [ "$mode" = day ]; then
    if [ "$DAYS" -lt 2 ]; then
      say "  $tag: closed periods untouched: not checked (one day only)"
    else
      say "  $tag: closed periods untouched: $([ $closed_bad -eq 0 ] && echo PASS || echo FAIL)" \
        "($closed_ok days PASS, $closed_bad FAIL; at most $outside_max files written outside today's folder)"
    fi
  fi
  # A run with nothing new to read, after the last day.
  EXPECT_LINES=0 RUNS=1 run_day "$mode" "$input" '' "$tag, a run with nothing new"
  x=$([ "$RFILES" -eq 0 ] && echo PASS || echo FAIL)
  say "  $tag: a run with nothing new after day $DAYS: $RFILES report files written," \
    "$(printf '%.2f' "$(calc "$RBYTES / 1e6")") MB of report and $(printf '%.2f' "$(calc "$SBYTES / 1e6")") MB" \
    "of state, $(printf '%.3f' "$WALL") s (target: no report file written: $x)"
  echo "  state file after day $DAYS: $(printf '%.1f' "$(mib "$(stat -c %s "$SD/S")")") MiB;" \
    "report folder: $(du -sh "$R" | cut -f1), $(find "$R" -type f | wc -l) files; input read: $(du -sh "$input" | cut -f1)"
  rm -rf "$D"
}

# big MODE: BIG lines of one day, then ADD more of the same day.
big() {
  local mode=$1
  start_series
  local day
  day=$(day_date 1)
  "$LOGGEN" --seed "$SEED" --day "$day" --lines $((BIG + ADD)) --out "$D/whole.log"
  head -n "$BIG" "$D/whole.log" >"$D/access.log"
  echo
  echo "== --period $mode: a day of $BIG lines, then $ADD more lines of that day"
  echo "$HEADER"
  RUNS=1 EXPECT_LINES=$BIG run_day "$mode" "$D/access.log" '' "--period $mode, $BIG lines"
  row 1 "(the $BIG lines)"
  echo "stages: ${STAGES:-(none said)}"
  tail -n "$ADD" "$D/whole.log" >>"$D/access.log"
  rm "$D/whole.log"
  EXPECT_LINES=$ADD run_day "$mode" "$D/access.log" '' "--period $mode, $ADD more lines"
  row 1+ "(the $ADD lines added)"
  echo "stages: ${STAGES:-(none said)}"
  local folder=$R
  [ "$mode" != day ] || folder=$R/$day
  [ -d "$folder" ] || die "--period $mode: no report folder $folder after the runs"
  local total in_day
  total=$(find "$folder" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  in_day=$(comm -13 "$D/before.R" "$D/after.R" | awk -F'\t' -v p="$folder/" 'index($1, p) == 1 { s += $4 } END { printf "%.0f\n", s }')
  local x
  x=$(calc "100 * $in_day / $total")
  say "  --period $mode: $ADD lines added to a day of $BIG: $(printf '%.1f' "$x")% of the day's report bytes" \
    "rewritten ($in_day of $total bytes in $(find "$folder" -type f | wc -l) files; $RFILES files written;" \
    "state $(printf '%.1f' "$(calc "$SBYTES / 1e6")") MB) (target <= 10%: $(verdict "$x" 10))"
  rm -rf "$D"
}

for mode in $MODES; do
  for variant in $VARIANTS; do
    series "$mode" "$variant"
  done
  [ "$BIG" -eq 0 ] || big "$mode"
done

echo
echo "== summary ($DAYS days of $LINES lines, median of $RUNS runs)"
printf '%s\n' "${SUMMARY[@]}"
