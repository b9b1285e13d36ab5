#!/usr/bin/env bash
# Runs tillbrio.exe under Wine with a stand-in application (probe_app) in place of
# data\app.so, and checks what the program does with it: arguments, first frame,
# exit codes, the printer channel, resizing, the title bar theme and font
# changes. The theme checks change the prefix's AppsUseLightTheme value; the
# value found is put back at the end, also on failure.
# Usage: program_test.sh <bin folder> <probe app.so> <fake dwmapi.dll> <work folder>
set -u
bin=$1 probe=$2 fake_dwmapi=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/data"
cp "$bin"/tillbrio.exe "$bin"/*.dll "$work/"
cp -r "$bin/data/fonts" "$work/data/fonts"
# Loaded only where the tests ask for it (WINEDLLOVERRIDES dwmapi=n).
cp "$fake_dwmapi" "$work/dwmapi.dll"
cd "$work"

theme_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
old_theme=$("$here/scripts/wine-run" reg query "$theme_key" /v AppsUseLightTheme 2>/dev/null | tr -d '\r' |
  awk '/AppsUseLightTheme/ {print $2 " " $3}')
restore_theme() {
  local type=${old_theme% *} data=${old_theme#* }
  [ "$type" = REG_DWORD ] && data=$((data))
  if [ -n "$old_theme" ]; then
    "$here/scripts/wine-run" reg add "$theme_key" /v AppsUseLightTheme /t "$type" /d "$data" /f >/dev/null 2>&1
  else
    "$here/scripts/wine-run" reg delete "$theme_key" /v AppsUseLightTheme /f >/dev/null 2>&1
  fi
}
set_theme() {  # set_theme <dword value> | absent
  if [ "$1" = absent ]; then
    "$here/scripts/wine-run" reg delete "$theme_key" /v AppsUseLightTheme /f >/dev/null 2>&1
  else
    "$here/scripts/wine-run" reg add "$theme_key" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  fi
}

# Whether a window is shown is watched on an X server of our own, where nothing
# else maps windows.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>display.txt >xvfb.log 2>&1 &
xvfb_pid=$!
cleanup() {
  restore_theme
  kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
[ -s display.txt ] || { echo "FAILED: no X server"; exit 1; }
watch_display=":$(head -n 1 display.txt)"

# shown <expected exit> <arguments...>: runs the program on that X server and
# sets $shown to the number of times its top-level window (created at 10,10 with
# 1440 x 900 at 96 DPI) was mapped on the screen.
shown() {
  DISPLAY=$watch_display xev -root -event substructure >xev.txt 2>&1 &
  local watcher=$!
  sleep 0.5
  DISPLAY=$watch_display run "$@"
  sleep 0.3
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  shown=$(awk '/CreateNotify/ { created = 1; next }
               created { created = 0; if ($0 ~ /\(10,10\), width 1440, height 900/) ours[$4] = 1; next }
               /MapNotify/ { mapped = 1; next }
               mapped { mapped = 0; if ($4 in ours) n++ }
               END { print n + 0 }' xev.txt)
}

run() {  # run <expected exit> <arguments...>
  local expected=$1; shift
  rm -f report.txt
  timeout 120 "$here/scripts/wine-run" ./tillbrio.exe "$@" >/dev/null 2>&1
  local code=$?
  [ "$code" -eq "$expected" ] || fail "tillbrio.exe $* exited with $code, expected $expected"
}
# The stand-in writes Windows line ends.
has() { tr -d '\r' < report.txt 2>/dev/null | grep -qxF "$1" || fail "report lacks '$1' ($(tr '\r\n' '  ' < report.txt 2>/dev/null))"; }

# Without data\app.so the program shows nothing and exits with 1.
shown 1 report.txt close
[ ! -e report.txt ] || fail "an application ran without data\\app.so"
[ "$shown" -eq 0 ] || fail "a window was shown without data\\app.so"

cp "$probe" data/app.so

# Closing the window: exit 0; the arguments reach the app in order, converted.
shown 0 report.txt close "deux mots" "café"
[ "$shown" -eq 1 ] || fail "the window was mapped $shown times, expected once"
has "argument0=report.txt"
has "argument1=close"
has "argument2=deux mots"
has "argument3=café"
has "visible_at_entry=no"
has "visible=yes"
has "shutdown=yes"

# A quit message from anywhere ends the loop with 0 too.
run 0 report.txt quit
has "visible=yes"
has "shutdown=yes"

# An application whose entry point fails: exit 1, and no window was shown.
shown 1 report.txt fail
[ "$shown" -eq 0 ] || fail "a window was shown though the application failed to start"

# The printer channel is served by the host window's bridge.
run 0 report.txt list
grep -q '^list=\[' report.txt || fail "no device list ($(cat report.txt))"

# Resizing the window: the view follows the new client area.
run 0 report.txt resize
has "resized_window=10,10,1000x700"
client=$(tr -d '\r' < report.txt | sed -n 's/^resized_client=//p')
[ -n "$client" ] && [ "$client" != "0,0,0x0" ] || fail "no client area after resizing"
has "resized_view=$client"

# Moving to a monitor of 144 DPI: the window takes the suggested rectangle, the
# view fills the new client area and the engine lays the screen out at 1.5
# physical pixels per logical pixel.
run 0 report.txt dpichange
has "dpi_window=100,50,1200x800"
client=$(tr -d '\r' < report.txt | sed -n 's/^dpi_client=//p')
has "dpi_view=$client"
logical=$(tr -d '\r' < report.txt | sed -n 's/^dpi_root_width=//p')
physical=${client##*,} physical=${physical%x*}
awk -v l="$logical" -v p="$physical" 'BEGIN { d = l * 1.5 - p; exit !(l > 0 && d < 1 && d > -1) }' ||
  fail "after WM_DPICHANGED the screen is $logical logical pixels wide in a view of $physical"

# start_both <line> <first's action...>: starts a first program in the
# background ($first), waits until its report has <line>, then runs a second
# start with the report second.txt and the action "close" (its exit code in
# $second_code, its time marks in second-marks.txt: "handed-over" when the
# first window answered that it came forward).
start_both() {
  local line=$1; shift
  rm -f report.txt report.txt.done second.txt second-marks.txt
  timeout 120 "$here/scripts/wine-run" ./tillbrio.exe report.txt "$@" >/dev/null 2>&1 &
  first=$!
  for _ in $(seq 1 600); do
    tr -d '\r' < report.txt 2>/dev/null | grep -qxF "$line" && break
    sleep 0.1
  done
  has "$line"
  TILLBRIO_TRACE_MARKS=second-marks.txt timeout 60 "$here/scripts/wine-run" ./tillbrio.exe second.txt close \
    >/dev/null 2>&1
  second_code=$?
}
handed_over() { tr -d '\r' 2>/dev/null < second-marks.txt | grep -q ' handed-over$'; }
await_first() {  # await_first <what the first start was>: waits for it to end with 0
  wait "$first"
  local code=$?
  [ "$code" -eq 0 ] || fail "$1 exited with $code, expected 0"
}

# One program per session: a second start, while the first one's window is
# minimised, exits with 0 at once without running the application, and the
# first window comes back and to the front.
start_both "ready=yes" minimized
has "minimized=yes"
[ "$second_code" -eq 0 ] || fail "the second start exited with $second_code, expected 0"
[ ! -e second.txt ] || fail "the second start ran the application"
handed_over || fail "the first window did not answer the second start, which waited for it to end"
sleep 1
touch report.txt.done
await_first "the first start"
has "iconic=no"
has "foreground=yes"
# Once the first has ended, the next start is the first again.
run 0 report.txt close
has "shutdown=yes"

# A start while the first one is closing (its window going, its app still
# ending) waits for that process to end and then runs as the first: it does not
# hand its request to a window that will not show again.
start_both "lingering=yes" linger 3000
[ "$second_code" -eq 0 ] || fail "a start while the first one closed exited with $second_code, expected 0"
tr -d '\r' 2>/dev/null < second.txt | grep -qx 'shutdown=yes' ||
  fail "a start while the first one closed did not run the application ($(tr '\r\n' '  ' 2>/dev/null < second.txt))"
! handed_over || fail "a closing window answered that it came forward"
await_first "the closing first start"
has "shutdown=yes"
[ ! -e second.txt ] || [ second.txt -nt report.txt ] ||
  fail "the second start ran its application before the first one had ended"

# The title bar follows AppsUseLightTheme: 0 is dark, any other number light; a
# missing value, or one that is not a number, leaves the title bar as it was.
overrides=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDLLOVERRIDES="$overrides;dwmapi=n"
set_theme absent
titles() { tr -d '\r' < report.txt | grep '^dark' | tr '\n' ' '; }
expect_titles() { [ "$(titles)" = "$1" ] || fail "title bar: '$(titles)', expected '$1'"; }
run 0 report.txt theme 0 text0 absent 1 absent
expect_titles "dark=unset dark_after_0=yes dark_after_text0=yes dark_after_absent=yes dark_after_1=no dark_after_absent=no "
set_theme 0
run 0 report.txt theme 7
expect_titles "dark=yes dark_after_7=no "
set_theme 1
run 0 report.txt theme
expect_titles "dark=no "
# Switching the app theme arrives as WM_SETTINGCHANGE "ImmersiveColorSet"; other
# setting changes leave the title bar alone.
run 0 report.txt theme setting:0 other:1 setting:1
expect_titles "dark=no dark_after_setting:0=yes dark_after_other:1=yes dark_after_setting:1=no "
# Windows 10 before 20H1 refuses attribute 20 and knows the same as 19.
set_theme 0
FAKE_DWMAPI_WINDOWS_BUILD=18363 run 0 report.txt theme setting:1
expect_titles "dark=yes dark_after_setting:1=no "
export WINEDLLOVERRIDES="$overrides"

# Fonts installed while the program runs: the text is measured with them only
# after WM_FONTCHANGE. The program starts with the bold face alone, so the text
# is measured in bold; the regular face is narrower.
mkdir -p spare
mv data/fonts/Roboto-Regular.ttf data/fonts/Roboto-Medium.ttf spare/
run 0 report.txt fonts 'spare\Roboto-Regular.ttf'
has "copied=yes"
width() { tr -d '\r' < report.txt | sed -n "s/^$1=//p"; }
start=$(width width_at_start) copied=$(width width_after_copy) reloaded=$(width width_after_fontchange)
[ -n "$start" ] && [ "$start" = "$copied" ] || fail "the text was measured again without a font change ($start, $copied)"
awk -v a="$reloaded" -v b="$start" 'BEGIN { exit !(a > 0 && a < b) }' ||
  fail "WM_FONTCHANGE did not reach the engine (width $start before, $reloaded after)"

if [ "$failures" -eq 0 ]; then echo "all program checks passed"; exit 0; fi
exit 1
