#!/bin/sh
# Copies a text file with CR LF line ends, for the Windows package.
sed 's/$/\r/' "$1" > "$2"
