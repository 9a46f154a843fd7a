#!/bin/sh
# Prints the reason of every test the last ctest run in a build tree
# skipped: ctest says "Skipped" without the reason the test gave, and its
# log holds it.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /: Skipped$/ { getline why; print "  skipped: " name ": " why }' \
  "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
