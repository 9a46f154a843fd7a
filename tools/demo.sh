#!/bin/sh
# Builds a demo board directory, posts to a local, a netmail and an echomail
# board with the real dropnote, and shows what was stored.
set -e
BUILD=${1:-build/main}
BUILD=$(cd "$BUILD" && pwd)
DEMO="$BUILD/demo-board"
rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BUILD/dropnote-mkboard" demo "$DEMO"
export RA="$DEMO"
cd "$DEMO"
echo "== demo board in $DEMO (RA=$RA)"
echo "== dropnote with no arguments prints its usage text:"
"$BUILD/dropnote" || true
for board in 1 2 3; do
  echo "== dropnote Anna_Korvel Welcome_aboard $board welcome.txt"
  "$BUILD/dropnote" Anna_Korvel Welcome_aboard "$board" welcome.txt
  echo "   exit code $?"
done
echo "== dropnote-inspect $DEMO"
"$BUILD/dropnote-inspect" "$DEMO"
