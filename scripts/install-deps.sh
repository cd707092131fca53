#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing.
#
#   scripts/install-deps.sh        what `make`, `make test`, `make demo` and `make package` need
#   scripts/install-deps.sh --ci   that, and what CI's memcheck and fuzzing steps need as well
#
# As root it installs what is missing with apt-get, from the distribution's package archive.
# Otherwise it prints the `sudo apt-get install ...` line that would, and exits 1. With every
# package installed it prints nothing and exits 0. On a machine without dpkg it cannot tell what
# is installed: it says so and leaves the check to the build.
set -euo pipefail

# The compiler and build tools; the libraries and their headers; the test framework;
# dpkg-dev and file, with which the package build works out the package's dependencies, and
# lintian, which checks the package.
packages=(g++ cmake make ninja-build pkg-config
          libsqlite3-dev nettle-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev
          dpkg-dev file lintian)
# CI alone: the fuzzing build (clang, libFuzzer) and the memcheck step (valgrind).
ci_packages=(clang libclang-rt-dev valgrind)

case "${1:-}" in
  "") ;;
  --ci) packages+=("${ci_packages[@]}") ;;
  *)
    echo "usage: $0 [--ci]" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; make sure the equivalents of these are installed:" \
    "${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing; install them with:" >&2
  echo "sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
