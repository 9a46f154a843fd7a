#!/bin/sh
# The Windows suite: the PE check, the unit suite built for Windows and run
# under Wine, then the tests that run dropnote.exe under Wine beside the
# Linux build. Wine gets a prefix of its own under the build
# tree, is warmed up once, and its server is stopped at the end, so that it
# holds nothing of ctest's output.
set -e
WIN=$(cd "${1:-build/windows}" && pwd)
MAIN=${2:-build/main}
sh tests/windows/pe-check.sh "$WIN/dropnote.exe" "$WIN/dropnote-inspect.exe" "$WIN/dropnote-mkboard.exe"
export WINEPREFIX="$WIN/wineprefix" WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 &
ctest --test-dir "$WIN" --no-tests=error --output-on-failure -j "$(nproc)"
sh tools/skips.sh "$WIN"
DROPNOTE_WINDOWS_BIN="$WIN/dropnote.exe" ctest --test-dir "$MAIN" --no-tests=error \
  --output-on-failure -R '^Windows\.'
sh tools/skips.sh "$MAIN"
