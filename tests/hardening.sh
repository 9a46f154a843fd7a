#!/bin/sh
# Checks each program for PIE, full RELRO, the stack protector and fortified
# calls, as a distribution package carries them.
status=0
for bin in "$@"; do
  headers=$(readelf -h -l -d "$bin")
  syms=$(readelf -W -s "$bin")
  echo "$headers" | grep -q 'Type:.*DYN' || { echo "$bin: not PIE"; status=1; }
  echo "$headers" | grep -q GNU_RELRO || { echo "$bin: no RELRO"; status=1; }
  echo "$headers" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || { echo "$bin: RELRO not full"; status=1; }
  echo "$syms" | grep -q __stack_chk_fail || { echo "$bin: no stack protector"; status=1; }
  if [ -z "$DROPNOTE_NO_FORTIFY" ]; then
    echo "$syms" | grep -q '_chk' || { echo "$bin: no fortified calls"; status=1; }
  fi
done
[ $status -eq 0 ] && echo "hardened: $*"
exit $status
