# Sourced by the benchmark scripts: the programs of the build given as the first argument
# (default: build) in $bin, a scratch folder $work removed on exit, and a fresh runtime home in it.
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QX_HOME=$work/home
mkdir -p "$QX_HOME"
