#!/bin/sh
# Times confmig, with its peak memory, on generated migrations:
#   - N settings (2,000 and 20,000 unless CONFMIG_BENCH_SIZES says otherwise) from an INI file
#     into a new INI file, and into the platform registry of a fresh runtime home;
#   - one setting into an INI file of 50 MiB, and into a platform registry of 50 MiB
#     (CONFMIG_BENCH_BIG_MIB), each a fresh copy per run.
# Each case runs CONFMIG_BENCH_RUNS times (default 3); the best time is shown, with the peak
# memory of that run (and, for the big files, how many times the file's size it is).
# The files live in CONFMIG_BENCH_DIR (default BUILD_DIR/confmig-bench, on the disk the build is
# on; a tmpfs folder measures the program without the disk); the 50 MiB files are made once and
# kept there for later runs.
#
#   bench/confmig_bench.sh [BUILD_DIR]      (default: build; `make` builds it)
set -eu

build=${1:-build}
bin=$build/bin/confmig
sizes=${CONFMIG_BENCH_SIZES:-"2000 20000"}
runs=${CONFMIG_BENCH_RUNS:-3}
big_mib=${CONFMIG_BENCH_BIG_MIB:-50}
work=${CONFMIG_BENCH_DIR:-$build/confmig-bench}
if [ ! -x "$bin" ]; then
  echo "confmig_bench: $bin not found; build it first (make)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "confmig_bench: /usr/bin/time (GNU time) is needed for the peak memory" >&2
  exit 1
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
mkdir -p "$work"
work=$(cd "$work" && pwd)
run=$work/run
trap 'rm -rf "$run"' EXIT

# N settings in sections of 25, every fourth a number; the list copies each from version 9 to 10.
generate() {
  awk -v n="$1" -v dir="$work" 'BEGIN {
    source = dir "/source-" n ".ini"; list = dir "/list-" n ".ini"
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

# An INI file of at least $1 MiB: sections of 25 settings, as a product's settings file grows.
generate_big_ini() {
  awk -v bytes="$(($1 * 1048576))" 'BEGIN {
    for (i = 0; size < bytes; i++) {
      if (i % 25 == 0) {
        line = sprintf("[Corvane\\QX\\10\\Area%06d]", int(i / 25)); print line; size += length(line) + 1
      }
      line = sprintf("Setting%07d=value of setting %d in area %d", i, i, int(i / 25))
      print line; size += length(line) + 1
    }
  }'
}

now_ns() { date +%s%N; }

# Runs the command line "$@" $runs times, `prepare` first each time (not timed); sets $best (ns)
# and $peak (KiB, of the best run).
best=; peak=
measure() {
  best=; peak=
  i=0
  while [ "$i" -lt "$runs" ]; do
    prepare
    start=$(now_ns)
    /usr/bin/time -f %M -o "$run/peak" "$@" 2> "$run/stderr"
    took=$(( $(now_ns) - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; peak=$(tail -n 1 "$run/peak"); fi
    i=$((i + 1))
  done
}

row() {  # name settings [file bytes]
  awk -v name="$1" -v n="$2" -v ns="$best" -v kib="$peak" -v file="${3:-0}" 'BEGIN {
    line = sprintf("%-34s %8d %9.3f %8.1f MiB", name, n, ns / 1e9, kib / 1024)
    if (file > 0) line = line sprintf("  (%.2f times the file)", kib * 1024 / file)
    print line
  }'
}

echo "confmig: $bin, best of $runs runs, in $work ($(df --output=fstype "$work" | tail -n 1))"
printf '%-34s %8s %9s %12s\n' case settings seconds "peak memory"

for n in $sizes; do
  [ -f "$work/list-$n.ini" ] || generate "$n"
  for target in ini registry; do
    prepare() {
      rm -rf "$run"; mkdir -p "$run/home"; : > "$run/target.ini"
    }
    if [ "$target" = ini ]; then to=$run/target.ini; name="INI file to INI file"; else
      to=QX_REGISTRY; name="INI file to platform registry"; fi
    measure env QX_HOME="$run/home" "$bin" -ini "$work/list-$n.ini" -source "$work/source-$n.ini" \
      -target "$to" -log "$run/report.log"
    lines=$(wc -l < "$run/report.log")
    if [ "$lines" -ne $(( 3 * n )) ]; then
      echo "confmig_bench: $lines report lines for $n settings" >&2
      exit 1
    fi
    row "$name" "$n"
  done
done

# One setting into a big INI file: a new key in a section in the middle of the file.
big=$work/big-$big_mib.ini
[ -f "$big" ] || generate_big_ini "$big_mib" > "$big"
area=$(awk 'END { print int(NR / 26 / 2) }' "$big")
printf '[S]\nnew=1\n' > "$work/one-source.ini"
printf '[INI Migration]\nS\\new=Corvane\\QX\\10\\Area%06d\\NewSetting\n' "$area" > "$work/one-list.ini"
prepare() { rm -rf "$run"; mkdir -p "$run/home"; cp "$big" "$run/target.ini"; }
measure env QX_HOME="$run/home" "$bin" -ini "$work/one-list.ini" -source "$work/one-source.ini" \
  -target "$run/target.ini" -log "$run/report.log"
grep -q 'NewSetting=1' "$run/target.ini" || { echo "confmig_bench: not written" >&2; exit 1; }
row "one setting into a $big_mib MiB INI file" 1 "$(stat -c %s "$big")"

# One setting into a big platform registry, filled once by confmig itself.
store=$work/registry-$big_mib.db
if [ ! -f "$store" ]; then
  echo "(making a platform registry of $big_mib MiB; once)" >&2
  count=$(( big_mib * 2600 ))
  awk -v n="$count" -v dir="$work" 'BEGIN {
    source = dir "/fill-source.ini"; list = dir "/fill-list.ini"
    printf "[INI Migration]\n" > list
    for (i = 0; i < n; i++) {
      if (i % 25 == 0) printf "[Fill\\Area%06d]\n", int(i / 25) > source
      printf "Setting%07d=%s %d\n", i, "a setting value of some length, as paths and names are", i > source
      printf "Fill\\Area%06d\\Setting%07d=Corvane\\QX\\10\\Area%06d\\Setting%07d\n", int(i / 25), i, int(i / 25), i > list
    }
  }'
  rm -rf "$work/fill-home"; mkdir -p "$work/fill-home"
  QX_HOME="$work/fill-home" "$bin" -ini "$work/fill-list.ini" -source "$work/fill-source.ini" \
    -log /dev/null 2> /dev/null
  mv "$work/fill-home/registry.db" "$store"
  rm -rf "$work/fill-home" "$work/fill-source.ini" "$work/fill-list.ini"
fi
printf '[INI Migration]\nS\\new=Corvane\\QX\\10\\Area%06d\\NewSetting\n' 1000 > "$work/one-list.ini"
prepare() { rm -rf "$run"; mkdir -p "$run/home"; cp "$store" "$run/home/registry.db"; }
measure env QX_HOME="$run/home" "$bin" -ini "$work/one-list.ini" -source "$work/one-source.ini" \
  -log "$run/report.log"
grep -q 'New registry entry created' "$run/report.log" || { echo "confmig_bench: not written" >&2; exit 1; }
row "one setting into a $big_mib MiB registry" 1 "$(stat -c %s "$store")"
