#!/usr/bin/env bash
# The rights rows of a secured conversion: N views and N procedures (N = 500 to 4000) converted
# to generation 2 with krmdconv -DDF. Prints the wall time per size and per view; a steady time
# per view is linear cost. Usage: bench/rights_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
. "$(dirname "$0")/prelude.sh"

dictionary() {  # N: a secured generation-1 dictionary of one file, N views, N procedures
  awk -v n="$1" 'BEGIN {
    printf "{\"generation\": 1, \"secured\": true, \"tables\": {"
    printf "\"X$File\": [{\"Xf$Name\": \"F\", \"Xf$Loc\": \"f.mkd\"}], \"X$View\": ["
    for (i = 1; i <= n; i++) printf "%s{\"Xv$Name\": \"V%d\", \"Xv$Id\": %d, \"Xv$Trustee\": -1}", (i > 1 ? "," : ""), i, i
    printf "], \"X$Proc\": ["
    for (i = 1; i <= n; i++) printf "%s{\"Xp$Name\": \"P%d\", \"Xp$Id\": %d, \"Xp$Trustee\": -1}", (i > 1 ? "," : ""), i, i
    printf "]}}\n"
  }'
}

now() { date +%s.%N; }

printf '%8s %8s %10s %14s\n' views procs seconds 'us per view'
for n in 500 1000 2000 4000; do
  dir=$work/d$n
  mkdir -p "$dir"
  dictionary "$n" >"$work/d$n.json"
  "$bin/qxadm" dict load "$dir" 1 "$work/d$n.json"
  "$bin/qxadm" db create "RIGHTS$n" --dict "$dir" --secured >/dev/null
  start=$(now)
  "$bin/krmdconv" -o 2 -d "$dir" -n "RIGHTS$n" -DDF >"$work/out$n"
  end=$(now)
  grep -q 'converted to the target generation' "$work/out$n" || { cat "$work/out$n"; exit 1; }
  awk -v n="$n" -v s="$start" -v e="$end" \
    'BEGIN { printf "%8d %8d %10.3f %14.1f\n", n, n, e - s, (e - s) * 1e6 / n }'
done
