#!/bin/sh
# Builds the Debian package, installs it into this machine, posts with the
# installed dropnote on a temporary board, checks it with the installed
# dropnote-inspect, and removes the package again.
set -e
BUILD=${1:-build/main}
ROOT=$(pwd)
make package BUILD="$BUILD" >/dev/null
DEB=$(ls -t "$BUILD"/dropnote_*.deb | head -1)
echo "== package $DEB"
dpkg-deb --info "$DEB" | grep -E "Package|Version|Maintainer|Depends|Description"
# The check every Debian package passes: nothing at all may be reported.
if command -v lintian >/dev/null 2>&1; then
  report=$(lintian --allow-root "$DEB" 2>&1 | grep -v "running with root privileges" || true)
  if [ -n "$report" ]; then
    echo "lintian reports on $DEB:"; echo "$report"; exit 1
  fi
  echo "lintian: nothing to report"
elif [ -n "${CI:-}" ]; then
  echo "lintian is missing (tools/deps.sh ci installs it)"; exit 1
fi
# What the programs really need: the C library alone.
deps=$(dpkg-deb -f "$DEB" Depends)
case "$deps" in
  libc6*) case "$deps" in *,*) echo "more than the C library: $deps"; exit 1 ;; esac ;;
  *) echo "unexpected dependencies: $deps"; exit 1 ;;
esac
dpkg -i "$DEB" >/dev/null
trap 'dpkg -r dropnote >/dev/null 2>&1 || true; rm -rf "$BOARD"' EXIT
BOARD=$(mktemp -d)
"$BUILD/dropnote-mkboard" demo "$BOARD"
cd "$BOARD"
RA="$BOARD" /usr/bin/dropnote Anna_Korvel Installed_package 3 welcome.txt
/usr/bin/dropnote-inspect --check "$BOARD"
/usr/bin/dropnote-mkboard --version >/dev/null
sh "$ROOT/tests/hardening.sh" /usr/bin/dropnote /usr/bin/dropnote-inspect /usr/bin/dropnote-mkboard
test -f /usr/share/doc/dropnote/copyright && test -f /usr/share/doc/dropnote/changelog.gz
test -f /usr/share/doc/dropnote/README.md
man -w dropnote >/dev/null 2>&1 || test -f /usr/share/man/man1/dropnote.1.gz || test -f /usr/share/man/man1/dropnote.1
cd /
dpkg -r dropnote >/dev/null
test ! -e /usr/bin/dropnote
echo "package installs, posts, checks and removes cleanly"
