#!/usr/bin/env bash
# qxadm dict load on large and deeply nested JSON: wall time and peak memory of the whole load
# (read, check, write). Linear cost shows as a steady time per row from one size to the next;
# nesting without end is refused at once, in little memory.
# Usage: bench/dict_load_bench.sh [BUILD_DIR]   (default: build; BENCH_ROWS overrides the sizes)
set -euo pipefail
. "$(dirname "$0")/prelude.sh"

# rows N: N X$Field rows of one X$File row, each a small object.
rows() {
  awk -v n="$1" 'BEGIN {
    printf "{\"generation\": 1, \"tables\": {\"X$File\": [{\"Xf$Id\": 14, \"Xf$Name\": \"F\"}],"
    printf " \"X$Field\": ["
    for (i = 1; i <= n; i++) printf "%s{\"Xe$File\": 14, \"Xe$Name\": \"C%d\"}", (i > 1 ? "," : ""), i
    printf "]}}\n"
  }'
}

# objects N: N empty objects where rows go, then the name "generation" given again: read to the
# end, then refused; the time is the reading alone.
objects() {
  awk -v n="$1" 'BEGIN {
    printf "{\"generation\": 1, \"tables\": {\"X$View\": ["
    for (i = 1; i <= n; i++) printf "%s{}", (i > 1 ? "," : "")
    printf "]}, \"generation\": 1}\n"
  }'
}

# nested BYTES: that many "[" and nothing else.
nested() { head -c "$1" /dev/zero | tr '\0' '['; }

# measure NAME FILE: one load of FILE into a fresh directory.
measure() {
  local name=$1 file=$2 dir
  dir=$(mktemp -d -p "$work")
  local size
  size=$(stat -c %s "$file")
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/qxadm" dict load "$dir" 1 "$file" \
    >/dev/null 2>"$work/err" || true
  read -r seconds kib < <(tail -n 1 "$work/time")  # after a line on a failed command
  local outcome=loaded
  [ -s "$work/err" ] && outcome="refused: $(head -c 60 "$work/err" | sed "s|$file: ||")"
  printf '%-26s %10s %8s %9s  %s\n' "$name" "$((size / 1024)) KiB" "$seconds" "$((kib / 1024)) MiB" "$outcome"
  rm -rf "$dir"
}

printf '%-26s %10s %8s %9s  %s\n' input size seconds 'peak mem' outcome
for n in ${BENCH_ROWS:-25000 50000 100000 200000}; do
  rows "$n" >"$work/rows.json"
  measure "$n X\$Field rows" "$work/rows.json"
done
for n in 750000 1500000 3000000; do
  objects "$n" >"$work/objects.json"
  measure "$n small objects" "$work/objects.json"
done
nested $((20 * 1024 * 1024)) >"$work/nested.json"
measure "20 MiB of [" "$work/nested.json"
