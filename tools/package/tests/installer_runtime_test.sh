#!/usr/bin/env bash
# The installer's word about the WebView2 Runtime, under Wine in a fresh prefix of
# this test's own: driven with the keyboard through its pages, it shows a message
# box about the runtime exactly when EdgeUpdate's registry has no usable "pv"
# value for the runtime, per machine (HKLM, 32-bit view) or per user (HKCU).
# The message box is grabbed to <work>/runtime-message.png.
# Usage: installer_runtime_test.sh <tillbrio-setup.exe> <work folder>
set -u
setup=$(realpath "$1") work=$(realpath -m "$2")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

source "$(dirname "${BASH_SOURCE[0]}")/fresh_prefix.sh"

client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
per_machine="HKLM\\SOFTWARE\\WOW6432Node\\$client"
per_user="HKCU\\Software\\$client"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tillbrio'
# The installer's own window has a space after its caption; the message box has not.
title='^Installation de Tillbrio'

windows() { xdotool search --onlyvisible --name "$title" 2>/dev/null; }

# run_case <name> <expected: message|quiet> [<key> <pv>]
run_case() {
  local name=$1 expected=$2 key=${3:-} pv=${4:-}
  wine reg delete "$per_machine" /f >/dev/null 2>&1
  wine reg delete "$per_user" /f >/dev/null 2>&1
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1
  [ -n "$key" ] && wine reg add "$key" /v pv /t REG_SZ /d "$pv" /f >/dev/null 2>&1

  wine "$setup" >/dev/null 2>&1 &
  installer=$!
  local main= _
  for _ in $(seq 1 300); do main=$(windows | head -n 1); [ -n "$main" ] && break; sleep 0.2; done
  if [ -z "$main" ]; then fail "$name: the installer showed no window"; return; fi
  # Welcome page, then the folder page's "Installer".
  sleep 1; xdotool windowfocus "$main" 2>/dev/null; xdotool key Return
  sleep 2; xdotool windowfocus "$main" 2>/dev/null; xdotool key Return

  local seen=quiet finished=0
  for _ in $(seq 1 600); do
    if [ "$(windows | wc -l)" -ge 2 ]; then seen=message; break; fi
    # The message comes right after the uninstall key: give it a moment, then stop.
    if wine reg query "$uninstall_key" /v NoRepair >/dev/null 2>&1; then
      finished=$((finished + 1))
      [ "$finished" -ge 15 ] && break
    fi
    sleep 0.2
  done
  if [ "$seen" = message ] && [ ! -e "$work/runtime-message.png" ]; then
    import -window root "$work/runtime-message.png" 2>/dev/null
  fi
  if [ "$seen" != "$expected" ]; then
    import -window root "$work/failed-${name// /-}.png" 2>/dev/null
    fail "$name: expected $expected, the installer gave $seen (finished: $finished)"
  fi
  wineserver -k 2>/dev/null
  wait "$installer" 2>/dev/null
}

run_case "no runtime" message
run_case "per-user runtime" quiet "$per_user" 131.0.2903.40
run_case "per-machine runtime" quiet "$per_machine" 131.0.2903.40
run_case "removed runtime (0.0.0.0)" message "$per_user" 0.0.0.0

if [ "$failures" -eq 0 ]; then echo "the installer tells about the runtime exactly when it is missing"; exit 0; fi
exit 1
