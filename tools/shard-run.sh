#!/usr/bin/env bash
# shard-run.sh: one report over logs too big for one run on one machine. The logs are cut into
# pieces by client (breakout split), each piece is read by a run of its own, a job of GNU
# parallel on this machine's cores or on other hosts over ssh, which writes its own clients'
# detailed report; the reduce (breakout merge --reports) joins the runs' summaries into one
# report folder and places the shards' detailed reports in it.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/shard-run.sh [OPTIONS] LOG... [-- RUN-OPTIONS...]
Runs breakout over LOG... as shards: split into N pieces by client, one run per piece as a job
of GNU parallel (each writes its own report, its clients' detailed report included), then the
reduce: one merge of the shards' summaries (the path page, the host's figures, the client
index) into the report folder of the whole, each shard's detailed report placed in it as its
run drew it (hard links). The report holds the clients, trails and figures of one run over
LOG...; its detailed report is ordered by shard, then by client: the client index is the way in.

Options:
  -n, --shards N         pieces and shard runs (default: the cores here, at most 8; with hosts,
                         one per host named)
  -o, --out DIR          the merged report folder (default: report)
      --state FILE       also write the state of the whole to FILE, by a merge of the shards'
                         states (their detailed records streamed into FILE client by client,
                         never all held); default: none, the shards keep their own states
  -w, --work DIR         the pieces, the shards' states and their own reports (default: shards)
      --log-format F     the format of the lines, for the split and every run
  -s, --set SETTING      a page setting ([PAGE.]KEY=VALUE) for every run and the merge;
                         repeatable
  -j, --jobs N           shard runs at a time here (default: N)
  -S, --sshlogin LOGIN   run the shards on this host ([user@]host, or J/[user@]host for J runs
                         at a time there); repeatable or comma-separated, as parallel reads it
      --sshloginfile F   the hosts, one a line
      --remote-breakout CMD
                         the breakout command on the hosts (default: breakout)
      --shard-reports    (kept for older scripts: the shards' reports always come back)
      --resume           keep the shards' states from the last chain and go on from them
                         (same N every time), as a daily run keeps its state
      --keep-pieces      keep the pieces once the shards have read them
  -q, --quiet            nothing but errors
  -h, --help             this text

RUN-OPTIONS after "--" go to every shard run as they are (--no-query, --since, -p, ...).
The breakout command here is $BREAKOUT, else breakout in PATH.

What crosses the network with hosts: each piece goes out to its host (rsync, compressed), the
job script with it; the shard's state and its report folder come back (the report is about the
size of the piece, compressed on the way by rsync). Every host runs the same breakout version.
A shard whose run fails, or whose shard-K.done (left by a run that ended well) does not come
back, stops the chain before the reduce: a non-zero exit, nothing merged.
EOF
}

die() {
  echo "shard-run: $*" >&2
  exit 2
}
fail() {
  echo "shard-run: $*" >&2
  exit 1
}
say() { [ "$quiet" = 1 ] || echo "shard-run: $*" >&2; }
now() { date +%s%N; }
# Seconds from nanosecond time \$1 to \$2, to a tenth.
took() { echo "$((($2 - $1) / 1000000000)).$(((($2 - $1) / 100000000) % 10))"; }

shards="" out=report state="" work=shards log_format="" jobs="" remote_breakout=breakout
shard_reports=0 resume=0 keep_pieces=0 quiet=0 loginfile=""
sets=() logins=() run_opts=() logs=()
while [ $# -gt 0 ]; do
  case "$1" in
  -n | --shards) shards=${2?}; shift 2 ;;
  -o | --out) out=${2?}; shift 2 ;;
  --state) state=${2?}; shift 2 ;;
  -w | --work) work=${2?}; shift 2 ;;
  --log-format) log_format=${2?}; shift 2 ;;
  -s | --set) sets+=(--set "${2?}"); shift 2 ;;
  -j | --jobs) jobs=${2?}; shift 2 ;;
  -S | --sshlogin) logins+=("${2?}"); shift 2 ;;
  --sshloginfile) loginfile=${2?}; shift 2 ;;
  --remote-breakout) remote_breakout=${2?}; shift 2 ;;
  --shard-reports) shard_reports=1; shift ;;
  --resume) resume=1; shift ;;
  --keep-pieces) keep_pieces=1; shift ;;
  -q | --quiet) quiet=1; shift ;;
  -h | --help) usage; exit 0 ;;
  --) shift; run_opts=("$@"); break ;;
  -*) die "unknown option '$1' (see --help)" ;;
  *) logs+=("$1"); shift ;;
  esac
done
[ "${#logs[@]}" -gt 0 ] || die "no log to read (see --help)"
command -v parallel >/dev/null || die "GNU parallel is not installed (Debian: apt-get install parallel)"
breakout=${BREAKOUT:-breakout}
command -v "$breakout" >/dev/null || die "no breakout command: set BREAKOUT or put it in PATH"

remote=0
if [ "${#logins[@]}" -gt 0 ] || [ -n "$loginfile" ]; then
  remote=1
fi
if [ -z "$shards" ]; then
  if [ "$remote" = 1 ]; then
    shards=0
    for l in "${logins[@]}"; do
      IFS=, read -ra each <<<"$l"
      shards=$((shards + ${#each[@]}))
    done
    [ -z "$loginfile" ] || shards=$((shards + $(grep -cv '^[[:space:]]*\(#\|$\)' "$loginfile")))
  else
    shards=$(nproc 2>/dev/null || echo 4)
    [ "$shards" -le 8 ] || shards=8
  fi
fi
case "$shards" in '' | *[!0-9]* | 0) die "--shards needs a whole number from 1 up, not '$shards'" ;; esac
jobs=${jobs:-$shards}

mkdir -p "$work"
# The logs are named from here; the jobs run in the work folder.
abs_logs=()
for l in "${logs[@]}"; do
  case "$l" in /* | -) abs_logs+=("$l") ;; *) abs_logs+=("$PWD/$l") ;; esac
done

started=$(now)
if [ "$resume" = 0 ]; then
  for k in $(seq 1 "$shards"); do
    rm -rf "$work/shard-$k.state" "$work/shard-$k.state.lock" "$work/shard-$k.report"
  done
fi
for k in $(seq 1 "$shards"); do rm -f "$work/shard-$k.done"; done

# 1. The pieces, every line of a client in one of them.
split_args=(split --by-client "$shards" --prefix "$work/shard")
[ -z "$log_format" ] || split_args+=(--log-format "$log_format")
[ "$quiet" = 0 ] || split_args+=(--quiet)
"$breakout" "${split_args[@]}" "${abs_logs[@]}"
split_done=$(now)

# 2. A run per piece. The job script holds the run's command line, so no option is quoted again
# by parallel or by ssh: a job is "bash shard-run.job K" in the folder that holds shard-K.log.
# A run that ends well leaves shard-K.done beside its state: a job that never ran (a host whose
# shell could not start it, say) can end without an error from parallel, and with --resume the
# old state would come back as if it were new.
run_cmd=$breakout
[ "$remote" = 0 ] || run_cmd=$remote_breakout
run_args=(-q --shard '$1' --state 'shard-$1.state' -o 'shard-$1.report')
[ -z "$log_format" ] || run_args+=(--log-format "$log_format")
run_args+=("${sets[@]}" "${run_opts[@]}")
{
  echo '#!/usr/bin/env bash'
  echo '# One shard: breakout over piece $1, its state and its own report beside it.'
  echo 'set -e'
  printf '%q' "$run_cmd"
  for a in "${run_args[@]}"; do
    case "$a" in
    '$1' | 'shard-$1.state' | 'shard-$1.report') printf ' "%s"' "$a" ;;
    *) printf ' %q' "$a" ;;
    esac
  done
  printf ' "shard-$1.log"\n'
  echo ': >"shard-$1.done"'
} >"$work/shard-run.job"

parallel_args=(--will-cite --halt now,fail=1 -j "$jobs")
if [ "$remote" = 1 ]; then
  for l in "${logins[@]}"; do parallel_args+=(--sshlogin "$l"); done
  [ -z "$loginfile" ] || parallel_args+=(--sshloginfile "$(cd "$(dirname "$loginfile")" && pwd)/$(basename "$loginfile")")
  # Each job in a folder of its own on its host, removed afterwards: out go the piece and the
  # job script (and the shard's state when it goes on from it), back come the state and the
  # shard's report folder.
  parallel_args+=(--workdir ... --transferfile shard-run.job --transferfile 'shard-{}.log'
    --return 'shard-{}.state' --return 'shard-{}.report' --return 'shard-{}.done' --cleanup)
  [ "$resume" = 0 ] || parallel_args+=(--transferfile 'shard-{}.state')
fi
(cd "$work" && seq 1 "$shards" | parallel "${parallel_args[@]}" bash shard-run.job '{}')
runs_done=$(now)
for k in $(seq 1 "$shards"); do
  [ -e "$work/shard-$k.done" ] ||
    fail "shard $k did not finish: no shard-$k.done came back from its run (see the messages above); nothing merged"
done

# 3. The reduce: one report folder from the shards' summaries and their detailed reports, in
# shard order; no detailed record is read. The state of the whole only when asked for.
states=() reports=()
for k in $(seq 1 "$shards"); do
  states+=("$work/shard-$k.state")
  reports+=(--reports "$work/shard-$k.report")
done
merge_args=(merge -o "$out" "${sets[@]}" "${reports[@]}")
[ "$quiet" = 0 ] || merge_args+=(--quiet)
"$breakout" "${merge_args[@]}" "${states[@]}"
merge_done=$(now)
if [ -n "$state" ]; then
  state_args=(merge --state "$state")
  [ "$quiet" = 0 ] || state_args+=(--quiet)
  "$breakout" "${state_args[@]}" "${states[@]}"
fi
state_done=$(now)

for k in $(seq 1 "$shards"); do rm -f "$work/shard-$k.done"; done
if [ "$keep_pieces" = 0 ]; then
  for k in $(seq 1 "$shards"); do rm -f "$work/shard-$k.log"; done
fi
where="the reports are in $out"
[ -z "$state" ] || where+=", the state is $state (merged in $(took "$merge_done" "$state_done") s)"
say "$shards shards: split $(took "$started" "$split_done") s, runs $(took "$split_done" "$runs_done") s, reduce $(took "$runs_done" "$merge_done") s; $where"
