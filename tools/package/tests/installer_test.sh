#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of this test's own (a new user's PC
# without the WebView2 Runtime): a silent install puts exactly the folder's files
# under %LOCALAPPDATA%\Programs\Tillbrio with an uninstaller, a Start menu entry
# and a per-user uninstall key; the installed program starts and shows its
# window; the silent uninstall removes all of it.
# Usage: installer_test.sh <tillbrio-setup.exe> <folder> <work folder>
set -u
setup=$(realpath "$1") folder=$(realpath "$2") work=$(realpath -m "$3")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

source "$(dirname "${BASH_SOURCE[0]}")/fresh_prefix.sh"

windows_variable() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
installed=$(winepath -u "$(windows_variable LOCALAPPDATA)\\Programs\\Tillbrio" 2>/dev/null)
shortcut=$(winepath -u "$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Tillbrio.lnk" 2>/dev/null)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tillbrio'
installed=${installed%/}

wine "$setup" /S
code=$?
wineserver -w
[ "$code" -eq 0 ] || fail "the installer exited with $code"

# The installed files are the folder's, plus the uninstaller.
[ -f "$installed/uninstall.exe" ] || fail "no uninstall.exe in $installed"
differences=$(diff -r --exclude=uninstall.exe "$folder" "$installed" 2>&1) ||
  fail "the installed files differ from the folder: $differences"
[ -f "$shortcut" ] || fail "no Start menu entry at $shortcut"
uninstall_string=$(wine reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r')
echo "$uninstall_string" | grep -qiF 'AppData\Local\Programs\Tillbrio\uninstall.exe' ||
  fail "no per-user uninstall entry ($uninstall_string)"

# The installed program starts (the real application) and shows its window.
(cd "$installed" && exec wine ./tillbrio.exe) >"$work/program.log" 2>&1 &
program=$!
shown=
for _ in $(seq 1 600); do
  kill -0 "$program" 2>/dev/null || break
  shown=$(xdotool search --onlyvisible --name '^Tillbrio$' 2>/dev/null | head -n 1)
  [ -n "$shown" ] && break
  sleep 0.2
done
if [ -n "$shown" ]; then
  # Still running a while later, and a picture of what it shows.
  sleep 4
  kill -0 "$program" 2>/dev/null || fail "the installed program ended after showing its window"
  import -window "$shown" "$work/installed-program.png" 2>/dev/null
else
  fail "the installed program showed no window ($(tail -n 5 "$work/program.log"))"
fi
wineserver -k 2>/dev/null
wait "$program" 2>/dev/null

# The uninstaller copies itself elsewhere and runs from there: wait for the prefix.
wine "$installed/uninstall.exe" /S
wineserver -w
[ ! -e "$installed" ] || fail "the uninstaller left $(find "$installed" | head -n 5 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start menu entry"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstaller left the uninstall key"

if [ "$failures" -eq 0 ]; then echo "install, start and uninstall passed"; exit 0; fi
exit 1
