#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build one after the other, each for a bounded time.
#   fuzz/run.sh BUILD_DIR SECONDS TARGET...
# New inputs go to BUILD_DIR/corpus/<target> (the seeds in fuzz/corpus/<target> are read, never
# written); a finding is written to BUILD_DIR/findings/<target>-crash-... and stops the run with
# a non-zero status. Each target's libFuzzer log is BUILD_DIR/findings/<target>.log; its last
# lines (executions per second, coverage) are printed.
set -euo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# The targets write scratch files (and the INI writer syncs them): keep them in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p "$build/findings"
status=0
for target in "$@"; do
  bin="$build/fuzz-bin/fuzz_$target"
  work="$build/corpus/$target"
  log="$build/findings/$target.log"
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$work" "$here/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target: FINDING, see $log and $build/findings/"
    tail -n 40 "$log"
    status=1
    continue
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  grep -E ' DONE | cov: ' "$log" | tail -n 1 || true
done
exit $status
