#!/usr/bin/env bash
# paired.sh: whole runs of two or more builds of breakout on one log, taking turns, with the time
# and the cores of every stage of the run, and their medians.
#
# Usage: bench/paired.sh RUNS LOG BUILD_DIR... [-- BREAKOUT_ARGS...]
#   e.g. bench/paired.sh 5 /tmp/gen-1e7.log /tmp/before-build build -- -s Mode=flat
#
# Environment: WORK_DIR (default /tmp/breakout-paired): the report folders and state files.
#
# Every run starts from a fresh report folder and state file (--state) after a sync, and the
# builds take turns (the first build first in odd rounds, last in even ones), so that what else
# the machine does falls on all of them alike. For each build it prints the medians of the wall
# time, the processor time (user + system) and their ratio, the cores kept busy, the peak
# resident memory, and for each stage that the run says (BREAKOUT_STAGE_TIMES=1: reading,
# reports, state, publishing) its wall time and cores. A build that does not say its stages
# shows the whole run only.
set -euo pipefail

if [ $# -lt 3 ]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
RUNS=$1 LOG=$2
shift 2
BUILDS=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  BUILDS+=("$(cd "$1" && pwd)")
  shift
done
[ $# -gt 0 ] && shift # the "--"
ARGS=("$@")
WORK_DIR=${WORK_DIR:-/tmp/breakout-paired}
mkdir -p "$WORK_DIR"
[ -x /usr/bin/time ] || { echo "paired.sh: needs GNU time (/usr/bin/time)" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

# One run of build $1 (index $2): appends "wall cpu peak_kib" and each stage's "name wall cpu"
# to the build's record files.
run_one() {
  local b=$1 i=$2 out=$WORK_DIR/out.$2 st=$WORK_DIR/state.$2
  rm -rf "$out" "$st" "$st.lock"
  sync
  BREAKOUT_STAGE_TIMES=1 /usr/bin/time -o "$WORK_DIR/time.$i" -f "%e %U %S %M" \
    "$b/breakout" -q -o "$out" --state "$st" "${ARGS[@]}" "$LOG" 2>"$WORK_DIR/stderr.$i" ||
    { echo "paired.sh: $b/breakout failed:" >&2; cat "$WORK_DIR/stderr.$i" >&2; exit 1; }
  awk '{ printf "%s %s %s\n", $1, $2 + $3, $4 }' "$WORK_DIR/time.$i" >>"$WORK_DIR/runs.$i"
  # "breakout: reports 4.512 s, 30.108 s of CPU, 6.67 cores"
  awk '/^breakout: [a-z]+ [0-9.]+ s, [0-9.]+ s of CPU/ { printf "%s %s %s\n", $2, $3, $5 }' \
    "$WORK_DIR/stderr.$i" >>"$WORK_DIR/stages.$i"
  rm -rf "$out" "$st" "$st.lock" # a report of 10^7 lines is some 6 GB
}

for i in "${!BUILDS[@]}"; do
  : >"$WORK_DIR/runs.$i"
  : >"$WORK_DIR/stages.$i"
done
echo "== $(nproc) CPUs; $LOG ($(du -h "$LOG" | cut -f1)); $RUNS rounds; args: ${ARGS[*]:-(none)}"
for ((r = 1; r <= RUNS; ++r)); do
  order=("${!BUILDS[@]}")
  if ((r % 2 == 0)); then
    rev=()
    for ((k = ${#order[@]} - 1; k >= 0; --k)); do rev+=("${order[k]}"); done
    order=("${rev[@]}")
  fi
  for i in "${order[@]}"; do
    run_one "${BUILDS[i]}" "$i"
  done
done

printf '%-40s %8s %8s %6s %9s' build wall_s cpu_s cores peak_MiB
for s in reading reports state publishing; do printf ' %18s' "$s s/cores"; done
echo
for i in "${!BUILDS[@]}"; do
  f=$WORK_DIR/runs.$i
  wall=$(awk '{ print $1 }' "$f" | median)
  cpu=$(awk '{ print $2 }' "$f" | median)
  cores=$(awk '{ print $2 / $1 }' "$f" | median)
  peak=$(awk '{ print $3 / 1024 }' "$f" | median)
  name=${BUILDS[i]}
  [ ${#name} -gt 40 ] && name=...${name: -37}
  printf '%-40s %8.3f %8.3f %6.2f %9.1f' "$name" "$wall" "$cpu" "$cores" "$peak"
  for s in reading reports state publishing; do
    sw=$(awk -v s="$s" '$1 == s { print $2 }' "$WORK_DIR/stages.$i" | median)
    sc=$(awk -v s="$s" '$1 == s && $2 > 0 { print $3 / $2 }' "$WORK_DIR/stages.$i" | median)
    if [ "$sw" = - ]; then printf ' %18s' -; else printf ' %11.3f/%6.2f' "$sw" "$sc"; fi
  done
  echo
done
