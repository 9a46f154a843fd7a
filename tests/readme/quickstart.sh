#!/bin/sh
# Runs the README's quick start as a newcomer would: the build under test
# installed into a scratch prefix, the block read from README.md itself and
# run line by line in a scratch HOME with that prefix's bin on PATH, as an
# unprivileged user where the suite runs as root. Any line that fails
# fails the test, so the README cannot drift from the programs.
set -eu
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
block=$(awk '
  /^## Quick start/ { inside = 1; next }
  inside && /^```/ { if (open) exit; open = 1; next }
  inside && open { print }
' "$src/README.md")
if [ -z "$block" ]; then
  echo "README.md has no quick-start block"
  exit 1
fi
home="$scratch/home"
mkdir "$home"
printf '%s\n' "$block" > "$scratch/quickstart"
run="env -i HOME=$home PATH=$scratch/prefix/bin:/usr/bin:/bin LANG=C.UTF-8 sh -ex $scratch/quickstart"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  chown -R nobody "$home"
  group=$(id -gn nobody)
  run="setpriv --reuid=nobody --regid=$group --clear-groups $run"
fi
cd "$home"
$run > "$scratch/out" 2>&1 || {
  echo "the README's quick start failed:"
  cat "$scratch/out"
  exit 1
}
cat "$scratch/out"
# The post it makes is there for dropnote-inspect to show.
grep -q 'subject "Welcome"' "$scratch/out" || {
  echo "dropnote-inspect did not show the quick start's post"
  exit 1
}
