#!/bin/sh
# The Windows programs carry the hardening of a PE (ASLR with high-entropy
# addresses, NX) and import only DLLs that every Windows system has.
set -e
status=0
for exe in "$@"; do
  info=$(x86_64-w64-mingw32-objdump -p "$exe")
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    echo "$info" | grep -q "$flag" || { echo "$exe: no $flag"; status=1; }
  done
  echo "$info" | grep 'DLL Name:' | while read -r _ _ dll; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ntdll.dll) ;;
      *) echo "$exe: imports $dll"; exit 1 ;;
    esac
  done || status=1
done
[ $status = 0 ] && echo "PE hardening and imports checked: $*"
exit $status
