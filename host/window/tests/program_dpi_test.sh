#!/usr/bin/env bash
# Runs tillbrio.exe under Wine with the stand-in application at 96, 120 and 144
# DPI (HKCU\Control Panel\Desktop LogPixels, read when the Wine server starts) and
# checks where the window was created, that the engine's view fills exactly the
# client area, that the window stays hidden until the first frame and then shows
# it. Leaves a picture of the window at each DPI in the work folder.
#
# The X server is its own, larger than the window at 144 DPI (2160 x 1350):
# Windows and Wine both shrink a new window that does not fit on the screen.
# This changes the prefix's LogPixels and restarts the one Wine server, so it
# runs alone; it puts back the value and the server it found, also on failure.
#   program_dpi_test.sh <bin folder> <probe app.so> <work folder>
set -u
bin=$1 probe=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
wine_run="$here/scripts/wine-run"
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
key='HKCU\Control Panel\Desktop'
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/data"
cp "$bin"/tillbrio.exe "$bin"/*.dll "$work/"
cp -r "$bin/data/fonts" "$work/data/fonts"
cp "$probe" "$work/data/app.so"
cd "$work"

old=$("$wine_run" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
had_server=0
wineserver -k 2>/dev/null && had_server=1
wineserver -w 2>/dev/null

xvfb_pid=
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>display.txt >xvfb.log 2>&1 &
xvfb_pid=$!

restore() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  if [ -n "$old" ]; then
    "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$((old))" /f >/dev/null 2>&1
  else
    "$wine_run" reg delete "$key" /v LogPixels /f >/dev/null 2>&1
  fi
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ "$had_server" = 1 ]; then "$here/scripts/wine-server" start; fi
}
trap restore EXIT

for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
[ -s display.txt ] || { echo "FAILED: no X server"; exit 1; }
display=":$(head -n 1 display.txt)"

value() { tr -d '\r' < report.txt | sed -n "s/^$1=//p" | head -n 1; }
expect() {  # expect <key> <value> <dpi>
  local got; got=$(value "$1")
  [ "$got" = "$2" ] || fail "$3 DPI: $1 is '$got', expected '$2'"
}

for dpi in 96 120 144; do
  "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -f report.txt report.txt.done
  DISPLAY=$display timeout 120 "$wine_run" ./tillbrio.exe report.txt geometry hold >/dev/null 2>&1 &
  program=$!
  for _ in $(seq 600); do
    tr -d '\r' < report.txt 2>/dev/null | grep -qx 'ready=yes' && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  # The shown window carries the engine's frame (the stand-in's light
  # background), not an empty black area: take pictures until it shows.
  window=$(value window)
  shown=no
  if [ -n "$window" ]; then
    IFS=',' read -r x y size <<<"$window"  # "x,y,WxH" -> WxH+x+y
    for _ in $(seq 25); do
      import -display "$display" -window root -crop "${size}+${x}+${y}" "program-dpi-$dpi.png" 2>/dev/null
      mean=$(convert "program-dpi-$dpi.png" -format '%[fx:mean]' info: 2>/dev/null)
      awk -v m="${mean:-0}" 'BEGIN { exit !(m > 0.5) }' && { shown=yes; break; }
      sleep 0.2
    done
  fi
  [ "$shown" = yes ] || fail "$dpi DPI: the window does not show the engine's frame"
  touch report.txt.done
  wait "$program"
  code=$?
  [ "$code" -eq 0 ] || fail "$dpi DPI: exited with $code"

  # Origin (10, 10) and size 1440 x 900 at 96 DPI, scaled and truncated.
  scale() { echo $(($1 * dpi / 96)); }
  expect window "$(scale 10),$(scale 10),$(scale 1440)x$(scale 900)" "$dpi"
  client=$(value client)
  [ -n "$client" ] || fail "$dpi DPI: no client area"
  expect client_at_entry "$client" "$dpi"
  # The view is created at the client area's size and then fills it.
  expect view_at_entry "$client" "$dpi"
  expect view "$client" "$dpi"
  expect view_is_only_child yes "$dpi"
  expect focus_in_view yes "$dpi"
  # Hidden while the app starts and while its first frame is built; shown normally after.
  expect visible_at_entry no "$dpi"
  expect visible_at_first_build no "$dpi"
  expect visible yes "$dpi"
  expect show normal "$dpi"
done

if [ "$failures" -eq 0 ]; then echo "all DPI checks passed"; exit 0; fi
exit 1
