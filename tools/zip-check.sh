#!/bin/sh
# Checks the Windows zip as a Windows sysop gets it: the three programs,
# the Windows README, the sample batch file, the licence, the changelog and
# the manual pages as CR LF text, the pages' Windows sections.
set -e
ZIP=${1:-$(ls -t build/windows/dropnote-*-windows-x86_64.zip | head -1)}
LIST=$(unzip -Z1 "$ZIP")
TEXTS="README.md post.bat LICENSE.txt CHANGELOG.md dropnote.txt dropnote-inspect.txt dropnote-mkboard.txt"
for name in dropnote.exe dropnote-inspect.exe dropnote-mkboard.exe $TEXTS; do
  echo "$LIST" | grep -q "/$name\$" || { echo "$ZIP: no $name"; exit 1; }
done
for name in $TEXTS; do
  file=$(echo "$LIST" | grep "/$name\$")
  lines=$(unzip -p "$ZIP" "$file" | wc -l)
  crlf=$(unzip -p "$ZIP" "$file" | grep -c "$(printf '\r')\$" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || { echo "$name: $crlf of $lines lines end CR LF"; exit 1; }
done
page=$(unzip -p "$ZIP" "$(echo "$LIST" | grep '/dropnote.txt$')")
echo "$page" | grep -q 'set RA=C:\\BBS' || { echo "dropnote.txt: no Windows example"; exit 1; }
echo "$page" | grep -q 'if errorlevel 1' || { echo "dropnote.txt: no batch file example"; exit 1; }
if echo "$page" | grep -qE '^ *export [A-Z]|/dev/stdin|ulimit'; then
  echo "dropnote.txt: Unix text in the Windows page"; exit 1
fi
readme=$(unzip -p "$ZIP" "$(echo "$LIST" | grep '/README.md$')")
echo "$readme" | grep -q 'set RA=C:\\BBS' || { echo "README.md: not the Windows README"; exit 1; }
# No Unix wording in the Windows texts.
for name in $TEXTS; do
  if unzip -p "$ZIP" "$(echo "$LIST" | grep "/$name\$")" |
    grep -nE 'SIGINT|SIGTERM|/proc|\$RA|symbolic link|/dev/stdin|ulimit|apt-get'; then
    echo "$name: Unix text in the Windows zip"; exit 1
  fi
done
echo "Windows zip checked: $ZIP"
