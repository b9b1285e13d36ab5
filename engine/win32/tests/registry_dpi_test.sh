#!/usr/bin/env bash
# Runs the view's monitor-DPI test at 96, 120 and 144 DPI, set through the Wine
# prefix's registry (HKCU\Control Panel\Desktop LogPixels; it takes effect after
# the Wine server restarts). Puts back the value it found and, when a persistent
# Wine server was running, starts it again.
#   registry_dpi_test.sh <engine_win32_tests.exe>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
wine_run="$here/scripts/wine-run"
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
tests=$1
key='HKCU\Control Panel\Desktop'

old=$("$wine_run" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
had_server=0
wineserver -k 2>/dev/null && had_server=1

restore() {
  if [ -n "$old" ]; then
    "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$((old))" /f >/dev/null 2>&1
  else
    "$wine_run" reg delete "$key" /v LogPixels /f >/dev/null 2>&1
  fi
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  if [ "$had_server" = 1 ]; then "$here/scripts/wine-server" start; fi
}
trap restore EXIT

failed=0
for dpi in 96 120 144; do
  "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  echo "== $dpi DPI"
  if ! ENGINE_EXPECT_DPI=$dpi WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_run" "$tests" \
      --gtest_filter='Win32ViewControllerTest.TakesTheMonitorsDpi'; then
    failed=1
  fi
done
exit $failed
