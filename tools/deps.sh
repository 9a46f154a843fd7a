#!/bin/sh
# Installs the Debian packages a step needs when they are missing: as root
# with apt-get, otherwise it stops and names the one command that installs
# them. Steps: build (make, make demo), test (make test), windows (make
# windows: mingw-w64 and Wine), ci (.ci/run: all of them, the fuzzers and
# the package check).
set -e
step=${1:-build}
need=""
want() { need="$need $1"; }
command -v cmake >/dev/null 2>&1 || want cmake
command -v g++ >/dev/null 2>&1 || want g++
command -v make >/dev/null 2>&1 || want make
if [ "$step" != build ] && [ "$step" != windows ]; then
  [ -e /usr/lib/x86_64-linux-gnu/libgtest.a ] || [ -e /usr/lib/libgtest.a ] ||
    [ -e /usr/lib/aarch64-linux-gnu/libgtest.a ] || want libgtest-dev
  command -v valgrind >/dev/null 2>&1 || want valgrind
  command -v groff >/dev/null 2>&1 || want groff-base
fi
if [ "$step" = windows ] || [ "$step" = ci ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || want g++-mingw-w64-x86-64-posix
  command -v wine >/dev/null 2>&1 || want "wine wine64"
  [ -e /usr/src/googletest/CMakeLists.txt ] || want googletest
  # The Japanese locale's source, compiled by the double-byte test.
  [ -e /usr/share/i18n/locales/ja_JP ] || want locales
  # The check of the Windows zip lists and reads it.
  command -v unzip >/dev/null 2>&1 || want unzip
  command -v groff >/dev/null 2>&1 || want groff-base
fi
if [ "$step" = ci ]; then
  command -v clang++ >/dev/null 2>&1 || want clang
  [ -e /usr/lib/x86_64-linux-gnu/libc.a ] || [ -e /usr/lib/aarch64-linux-gnu/libc.a ] ||
    want libc6-dev
  command -v dpkg-deb >/dev/null 2>&1 || want dpkg
  # The package check runs lintian on the .deb.
  command -v lintian >/dev/null 2>&1 || want lintian
fi
[ -z "$need" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages:$need"
  echo "install them with: sudo apt-get install -y$need"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q $need
