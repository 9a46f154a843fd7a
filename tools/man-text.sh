#!/bin/sh
# Renders a manual page as plain text with CR LF line ends, for Windows.
groff -man -Tascii -P-cbou "$1" | sed 's/$/\r/' > "$2"
