# Sourced by the installer tests, with $work set: a fresh Wine prefix of the test's
# own under $work/prefix, as on a new user's PC without the WebView2 Runtime. When
# the test ends, the Wine processes it started in the background are stopped and
# the prefix is removed; the logs and grabs in $work stay.
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Nothing from the build's search path: the installed program has only its own DLLs.
unset WINEPATH
cleanup() {
  wineserver -k 2>/dev/null
  wait 2>/dev/null  # the tests start only Wine programs in the background
  wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -u >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
