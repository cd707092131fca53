#!/usr/bin/env bash
# The key index of a table file (qx::metadata::HashSet) against std::unordered_set: ROWS row-key
# hashes of a large X$Field added the way a writer adds them (each looked up, then added), then
# looked up again, with the heap each set takes. Usage:
#   bench/key_index_bench.sh [BUILD_DIR [ROWS [REPEAT]]]   (default: build, 200000, 5)
# Use a release build (`make build`); not part of `make test` or CI.
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target key_index_bench >/dev/null
"$build/bench/key_index_bench" "${2:-200000}" "${3:-5}"
