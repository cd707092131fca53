#!/usr/bin/env bash
# The administrator's story on one machine, in a fresh runtime home under <build>/demo:
#   1. load a generation-1 dictionary from JSON;
#   2. register it with the engine as a secured database, with an engine user who may switch it;
#   3. convert it to generation 2 and switch the database, then look at the result;
#   4. migrate settings of version 9 to version 10: INI file to INI file, then into the
#      platform registry.
# Every step prints its command before its output; a failing step stops the demo, named.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build/bin"
demo="$root/$build/demo"

for prog in krmdconv confmig qxadm; do
  if [ ! -x "$bin/$prog" ]; then
    echo "demo: $bin/$prog is not built; run 'make' first" >&2
    exit 1
  fi
done

# Start from scratch every time.
rm -rf "$demo"
mkdir -p "$demo/dict"
export QX_HOME="$demo/home"
dict="$demo/dict"
password="demo-Passw0rd"   # engine user's password; only ever given to the demo's own engine

# show TEXT... : print the command as the administrator would type it (secrets masked).
show() {
  echo
  echo "\$ $*"
}

# step NAME CMD... : run one step; stop the demo with the step's name when it fails.
step() {
  local name=$1
  shift
  if ! "$@"; then
    echo "demo: step '$name' failed" >&2
    exit 1
  fi
}

echo "== 1. A generation-1 dictionary, loaded from examples/dictionary-gen1.json"
show qxadm dict load "$dict" 1 examples/dictionary-gen1.json
step "load dictionary" "$bin/qxadm" dict load "$dict" 1 "$root/examples/dictionary-gen1.json"
show qxadm dict check "$dict" 1
step "check generation 1" "$bin/qxadm" dict check "$dict" 1

echo
echo "== 2. The database DEMO, secured, with the engine user 'admin', who may switch it"
show qxadm db create DEMO --dict "$dict" --secured --flags 0x0101
step "create database" "$bin/qxadm" db create DEMO --dict "$dict" --secured --flags 0x0101
show "echo '******' | qxadm user add admin"
step "add engine user" "$bin/qxadm" user add admin <<<"$password"
show qxadm user grant admin DEMO
step "let the engine user switch the database" "$bin/qxadm" user grant admin DEMO
show qxadm user list
step "list engine users" "$bin/qxadm" user list
show qxadm db show DEMO
step "show database" "$bin/qxadm" db show DEMO

echo
echo "== 3. Convert the dictionary to generation 2 and switch the database"
show qxadm dict plan "$dict" 2
step "plan the conversion" "$bin/qxadm" dict plan "$dict" 2
show krmdconv -o 2 -d "$dict" -n DEMO -i admin -c '******' -l "$demo/krmdconv.log"
step "convert and switch" "$bin/krmdconv" -o 2 -d "$dict" -n DEMO -i admin -c "$password" \
  -l "$demo/krmdconv.log" </dev/null
show cat "$demo/krmdconv.log"
step "show log" cat "$demo/krmdconv.log"
grep -q 'now uses the dictionary of the target generation' "$demo/krmdconv.log" ||
  { echo "demo: step 'convert and switch' did not report success" >&2; exit 1; }
show qxadm db show DEMO
step "show database" "$bin/qxadm" db show DEMO
"$bin/qxadm" db show DEMO | grep -q '^generation: 2$' ||
  { echo "demo: step 'convert and switch' left the database on generation 1" >&2; exit 1; }
show qxadm dict check "$dict" 1
step "check generation 1" "$bin/qxadm" dict check "$dict" 1
show qxadm dict check "$dict" 2
step "check generation 2" "$bin/qxadm" dict check "$dict" 2
show ls "$dict"
step "list dictionary files" ls "$dict"

echo
echo "== 4. Migrate the settings of version 9 to version 10"
target="$demo/settings-v10.ini"
: >"$target"
show confmig -ini examples/migration.ini -source examples/settings-v9.ini -target "$target"
step "migrate INI to INI" "$bin/confmig" -ini "$root/examples/migration.ini" \
  -source "$root/examples/settings-v9.ini" -target "$target"
show cat "$target"
step "show migrated INI file" cat "$target"
show confmig -ini examples/migration.ini -source examples/settings-v9.ini -target QX_REGISTRY
step "migrate INI to the platform registry" "$bin/confmig" -ini "$root/examples/migration.ini" \
  -source "$root/examples/settings-v9.ini" -target QX_REGISTRY
show qxadm reg list
step "list the platform registry" "$bin/qxadm" reg list
[ -n "$("$bin/qxadm" reg list)" ] ||
  { echo "demo: step 'migrate INI to the platform registry' wrote nothing" >&2; exit 1; }

echo
echo "demo: finished; everything it made is under $demo"
