#!/bin/sh
# Builds the Debian package, installs it into this machine, posts with the
# installed dropnote on a temporary board, checks it with the installed
# dropnote-inspect, and removes the package again.
set -e
BUILD=${1:-build/main}
make package BUILD="$BUILD" >/dev/null
DEB=$(ls -t "$BUILD"/dropnote_*.deb | head -1)
echo "== package $DEB"
dpkg-deb --info "$DEB" | grep -E "Package|Version|Maintainer|Depends|Description"
dpkg -i "$DEB" >/dev/null
trap 'dpkg -r dropnote >/dev/null 2>&1 || true; rm -rf "$BOARD"' EXIT
BOARD=$(mktemp -d)
"$BUILD/dropnote-mkboard" demo "$BOARD"
cd "$BOARD"
RA="$BOARD" /usr/bin/dropnote Anna_Korvel Installed_package 3 welcome.txt
/usr/bin/dropnote-inspect --check "$BOARD"
man -w dropnote >/dev/null 2>&1 || test -f /usr/share/man/man1/dropnote.1.gz || test -f /usr/share/man/man1/dropnote.1
cd /
dpkg -r dropnote >/dev/null
test ! -e /usr/bin/dropnote
echo "package installs, posts, checks and removes cleanly"
