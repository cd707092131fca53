#!/usr/bin/env bash
# The conversion benchmark (`make bench`): for each size, a generation-1 dictionary made with
# `qxadm dict load` and registered as a secured database, converted to generation 2 with
# `krmdconv -DDF`; the baseline, qxbench copy, which copies every table file's rows into new
# SQLite files as fast as SQLite does; and qxbench rows, the least that any conversion going row by
# row does (each row read by one statement and written by another, one key derived per user, each
# file flushed). Prints CPU time (user + system), wall time and peak resident memory of krmdconv
# and the baseline, the CPU and wall time of the row-by-row copy, each the median of BENCH_REPEAT
# runs, and the ratios of krmdconv and of the row-by-row copy to the baseline.
#
#   bench/conversion/run.sh BUILD_DIR
#   BENCH_SIZES="500x20 2000x20 10000x5"  files x fields of each dictionary
#   BENCH_REPEAT=3                        runs of each program per size
#   BENCH_KEEP=DIR                        keep each converted dictionary in DIR/<size>
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
sizes=${BENCH_SIZES:-500x20 2000x20 10000x5}
repeat=${BENCH_REPEAT:-3}
qxadm=$build/bin/qxadm
krmdconv=$build/bin/krmdconv
qxbench=$build/bench/qxbench
for program in "$qxadm" "$krmdconv" "$qxbench"; do
  [[ -x $program ]] || { echo "run.sh: $program is missing; run make bench" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QX_HOME=$work/home

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the program after "--" through qxbench run, BENCH_REPEAT times, running the command in
# $before first each time; sets cpu, wall and mib to the medians.
measure() {
  local name=$1 before=$2
  shift 2
  local samples=$work/$name.samples
  : > "$samples"
  for ((i = 0; i < repeat; i++)); do
    eval "$before"
    local line
    line=$("$qxbench" run "$work/$name.out" -- "$@")
    read -r c w k status <<< "$line"
    if [[ $status != 0 ]]; then
      echo "run.sh: $name exited with $status:" >&2
      cat "$work/$name.out" >&2
      exit 1
    fi
    echo "$c $w $k" >> "$samples"
  done
  cpu=$(awk '{ print $1 }' "$samples" | median)
  wall=$(awk '{ print $2 }' "$samples" | median)
  mib=$(awk '{ printf "%.1f\n", $3 / 1024 }' "$samples" | median)
}

printf '| Files x fields | Rows | krmdconv CPU s | wall s | peak MiB | baseline CPU s | wall s | peak MiB | CPU ratio | wall ratio | row-by-row CPU s | wall s | its CPU ratio | its wall ratio |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
n=0
for size in $sizes; do
  files=${size%x*}
  fields=${size#*x}
  n=$((n + 1))
  dict=$work/dict$n
  mkdir -p "$dict" "$work/copy$n"
  "$qxbench" gen "$files" "$fields" "$work/dict$n.json"
  "$qxadm" dict load "$dict" 1 "$work/dict$n.json" 2> /dev/null
  "$qxadm" db create "BENCH$n" --dict "$dict" --secured > /dev/null
  rows=$("$qxadm" dict check "$dict" 1 | awk '{ s += $(NF - 1) } END { print s }')

  measure copy "rm -f '$work/copy$n'/*" "$qxbench" copy "$dict" "$work/copy$n"
  base_cpu=$cpu base_wall=$wall base_mib=$mib
  measure rows "rm -f '$work/copy$n'/*" "$qxbench" rows "$dict" "$work/copy$n"
  rows_cpu=$cpu rows_wall=$wall
  measure krmdconv "rm -f '$dict'/KR*.DDF" "$krmdconv" -o 2 -d "$dict" -n "BENCH$n" -DDF
  if ! grep -q 'was converted' "$work/krmdconv.out"; then
    echo "run.sh: krmdconv did not convert $size:" >&2
    cat "$work/krmdconv.out" >&2
    exit 1
  fi
  if [[ -n ${BENCH_KEEP:-} ]]; then
    mkdir -p "$BENCH_KEEP/$size"
    cp "$dict"/*.DDF "$BENCH_KEEP/$size/"
  fi
  awk -v s="$files x $fields" -v r="$rows" -v c="$cpu" -v w="$wall" -v m="$mib" \
      -v bc="$base_cpu" -v bw="$base_wall" -v bm="$base_mib" -v rc="$rows_cpu" \
      -v rw="$rows_wall" 'BEGIN {
    printf "| %s | %d | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f |\n",
           s, r, c, w, m, bc, bw, bm, (bc > 0 ? c / bc : 0), (bw > 0 ? w / bw : 0),
           rc, rw, (bc > 0 ? rc / bc : 0), (bw > 0 ? rw / bw : 0)
  }'
  rm -rf "$dict" "$work/copy$n" "$work/dict$n.json"
done
