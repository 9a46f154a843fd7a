#!/bin/sh
# Renders a manual page as plain text with CR LF line ends, for Windows:
# the pages' Windows sections (register W), as a Windows sysop uses them.
groff -man -Tascii -P-cbou -rW1 "$1" | sed 's/$/\r/' > "$2"
