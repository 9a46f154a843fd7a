@echo off
rem Posts the nightly news into board 1 and tells when the post failed.
rem Copy it beside dropnote.exe and change the paths to your board's.
set RA=C:\BBS
set DROPNOTE_LOG=C:\BBS\dropnote.log
"%~dp0"dropnote.exe All Nightly_news 1 C:\BBS\news.txt
if errorlevel 1 goto failed
exit /b 0
:failed
echo The post failed: see the line above and C:\BBS\dropnote.log
exit /b 1
