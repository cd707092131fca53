#!/usr/bin/env bash
# The administrator's story on one machine, in a fresh runtime home under <build>/demo.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build/bin"
demo="$root/$build/demo"

rm -rf "$demo"
mkdir -p "$demo"
export QX_HOME="$demo/home"

step() {
  echo
  echo "\$ $*"
  "$@" || { status=$?; echo "demo: step failed (exit $status): $*" >&2; exit 1; }
}

for prog in krmdconv confmig qxadm; do
  if [ ! -x "$bin/$prog" ]; then
    echo "demo: $bin/$prog is not built" >&2
    exit 1
  fi
done

step "$bin/krmdconv" </dev/null
step "$bin/confmig" -h
echo
echo "demo: finished"
