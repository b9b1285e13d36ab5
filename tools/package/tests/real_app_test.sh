#!/usr/bin/env bash
# Runs the real application in a copy of the Windows folder under Wine, where no
# WebView2 Runtime is installed, and checks the screen it shows: the configuration
# screen with the runtime error and its button disabled. A stand-in (scene_report_app)
# takes the place of data\app.so, starts the real application from data\real_app.so
# and reports the scene; the window is grabbed to <work>/real-app-wine.png.
# Usage: real_app_test.sh <folder> <scene_report_app.so> <work folder>
set -u
folder=$(realpath "$1") reporter=$(realpath "$2") work=$(realpath -m "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work"
cp -r "$folder" "$work/Tillbrio"
cd "$work/Tillbrio"
mv data/app.so data/real_app.so
cp "$reporter" data/app.so

timeout 300 "$here/scripts/wine-run" ./tillbrio.exe report.txt >"$work/program.log" 2>&1 &
program=$!
for _ in $(seq 1 2400); do
  grep -q '^reported=yes' report.txt 2>/dev/null && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done

window=$(xdotool search --onlyvisible --name '^Tillbrio$' 2>/dev/null | head -n 1)
# The scene says what is on the screen; the grab shows that it is drawn: the error
# line's text in the scheme's error colour (0xBA1A1A, some 800 pixels at 96 DPI).
# Without the folder's fonts, DirectWrite draws no text at all. The frame may
# reach the X server a little after the scene has it: grab until it shows.
error_pixels() {
  convert "$1" -fuzz 6% -fill black +opaque '#BA1A1A' -fill white -opaque '#BA1A1A' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
drawn=0
if [ -n "$window" ]; then
  for _ in $(seq 1 40); do
    import -window "$window" "$work/real-app-wine.png" 2>/dev/null && drawn=$(error_pixels "$work/real-app-wine.png")
    [ "${drawn:-0}" -ge 300 ] && break
    sleep 0.5
  done
  [ "${drawn:-0}" -ge 300 ] || fail "the error line is not drawn (${drawn:-no} pixels of its colour)"
else
  fail "no visible window named Tillbrio"
fi

touch close-now
wait "$program"
code=$?
[ "$code" -eq 0 ] || fail "tillbrio.exe exited with $code, expected 0 after closing its window"

report=$(tr -d '\r' < report.txt 2>/dev/null)
has() { echo "$report" | grep -qxF "$1" || fail "the screen lacks '$1'"; }
has "started=0"
has "visible=yes"
has "text=Tillbrio Administration"
has "text=Bad state: Microsoft Edge WebView2 Runtime est requis. Installez-le depuis le site officiel Microsoft, puis relancez Tillbrio."
has "button=Ouvrir mon espace;enabled=no"
has "shutdown=yes"

if [ "$failures" -eq 0 ]; then echo "the real application shows the missing runtime"; exit 0; fi
echo "report: $report"
exit 1
