#!/bin/sh
# Times confmig on generated migrations of N settings (N = 250, 1000, 2000 and 4000 unless
# CONFMIG_BENCH_SIZES says otherwise): from an INI file into a new INI file, and from an INI file
# into the platform registry of a fresh runtime home. Each case runs CONFMIG_BENCH_RUNS times
# (default 3) and the best time is shown, with the time per setting so that the growth shows.
#
#   bench/confmig_bench.sh [BUILD_DIR]      (default: build; `make` builds it)
set -eu

build=${1:-build}
bin=$build/bin/confmig
sizes=${CONFMIG_BENCH_SIZES:-"250 1000 2000 4000"}
runs=${CONFMIG_BENCH_RUNS:-3}
if [ ! -x "$bin" ]; then
  echo "confmig_bench: $bin not found; build it first (make)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# N settings in sections of 25, every fourth a number; the list copies each from version 9 to 10.
generate() {
  awk -v n="$1" -v dir="$work" 'BEGIN {
    source = dir "/source.ini"; list = dir "/list.ini"
    printf "[INI Migration]\nREPLACE=yes\nROOT=Corvane\\QX\\$to\\\n" > list
    for (i = 0; i < n; i++) {
      area = sprintf("Area%03d", int(i / 25))
      if (i % 25 == 0) printf "[Corvane\\QX\\9\\%s]\n", area > source
      if (i % 4 == 0) {
        printf "Setting%04d=%d\n", i, i * 7 > source
        printf "Corvane\\QX\\$from\\%s\\Setting%04d=%s\\Setting%04d,uint\n", area, i, area, i > list
      } else {
        printf "Setting%04d=value of setting %d in %s\n", i, i, area > source
        printf "Corvane\\QX\\$from\\%s\\Setting%04d=%s\\Setting%04d\n", area, i, area, i > list
      }
    }
  }'
}

now_ns() { date +%s%N; }

# Runs one migration into $1 (a fresh target each time) and prints the best time in nanoseconds.
best_of() {
  best=
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/home" "$work/target.ini"
    : > "$work/target.ini"
    start=$(now_ns)
    QX_HOME=$work/home "$bin" -ini "$work/list.ini" -source "$work/source.ini" -target "$1" \
      -log "$work/report.log"
    took=$(( $(now_ns) - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    lines=$(wc -l < "$work/report.log")
    if [ "$lines" -ne $(( 3 * n )) ]; then
      echo "confmig_bench: $lines report lines for $n settings" >&2
      exit 1
    fi
    rm -f "$work/report.log"
    i=$((i + 1))
  done
  echo "$best"
}

echo "confmig: $bin, best of $runs runs"
printf '%-18s %8s %10s %12s\n' target settings seconds "per setting"
for n in $sizes; do
  generate "$n"
  for target in ini registry; do
    if [ "$target" = ini ]; then
      ns=$(best_of "$work/target.ini")
      name="INI file"
    else
      ns=$(best_of QX_REGISTRY)
      name="platform registry"
    fi
    awk -v name="$name" -v n="$n" -v ns="$ns" \
      'BEGIN { printf "%-18s %8d %10.3f %9.0f us\n", name, n, ns / 1e9, ns / 1e3 / n }'
  done
done
