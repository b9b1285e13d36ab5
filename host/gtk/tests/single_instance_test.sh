#!/usr/bin/env bash
# One Tillbrio per session, on an X server and a session bus of the test's own:
# while one runs, a second start hands it an "activate" and exits with 0 without
# a window of its own, and the first window comes to the front (it takes the
# keyboard focus back from another window), also when the bus is found at the
# runtime folder's socket. A start while the first one is closing shows its own
# window once the first has gone. Without a session bus, nothing stands in the
# way of a start.
# Usage: single_instance_test.sh <tillbrio> <work folder>
set -u
program=$(realpath "$1") work=$(realpath -m "$2")
if [ -z "${INSIDE_SESSION_BUS:-}" ]; then
  rm -rf "$work" && mkdir -p "$work"
  INSIDE_SESSION_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cd "$work"

Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>display.txt >xvfb.log 2>&1 &
xvfb=$!
started=("$xvfb")
cleanup() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT
for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
[ -s display.txt ] || { echo "FAILED: no X server"; exit 1; }
export DISPLAY=":$(head -n 1 display.txt)" GSK_RENDERER=cairo
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

windows() { xdotool search --onlyvisible --name '^Tillbrio$' 2>/dev/null; }
await_window() {  # await_window <pid>: sets $window to the program's window
  window=
  for _ in $(seq 1 300); do
    window=$(windows | head -n 1)
    [ -n "$window" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$program" >first.log 2>&1 &
first=$!
started+=("$first")
await_window "$first" || { echo "FAILED: the first start showed no window ($(tail -n 3 first.log))"; exit 1; }

# Another window takes the keyboard focus.
xmessage -name other -geometry +400+400 "autre fenêtre" &
started+=($!)
other=
for _ in $(seq 1 100); do other=$(xdotool search --name '^other$' 2>/dev/null | head -n 1); [ -n "$other" ] && break; sleep 0.1; done
[ -n "$other" ] || fail "the other window did not show"
xdotool windowfocus --sync "$other" 2>/dev/null
[ "$(xdotool getwindowfocus)" = "$other" ] || fail "the other window did not take the focus"

SECONDS=0
timeout 60 "$program" >second.log 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the second start exited with $code, expected 0 ($(tail -n 3 second.log))"
[ "$SECONDS" -lt 20 ] || fail "the second start took $SECONDS s to hand over"
focused=
for _ in $(seq 1 50); do
  focused=$(xdotool getwindowfocus 2>/dev/null)
  [ "$focused" = "$window" ] && break
  sleep 0.1
done
[ "$focused" = "$window" ] || fail "the first window did not come to the front (focus on $focused, window $window)"
[ "$(windows | wc -l)" -eq 1 ] || fail "$(windows | wc -l) windows are shown, expected 1"
kill -0 "$first" 2>/dev/null || fail "the first start ended"

# The bus found at the runtime folder's socket, with no address given, is the
# same bus: a start hands over there too.
bus_socket=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
bus_socket=${bus_socket%%,*}
if [ -S "$bus_socket" ]; then
  ln -s "$bus_socket" "$XDG_RUNTIME_DIR/bus"
  env -u DBUS_SESSION_BUS_ADDRESS timeout 60 "$program" >runtime-bus.log 2>&1
  code=$?
  [ "$code" -eq 0 ] || fail "a start that finds the bus at \$XDG_RUNTIME_DIR/bus exited with $code ($(tail -n 3 runtime-bus.log))"
  [ "$(windows | wc -l)" -eq 1 ] || fail "a start that finds the bus at \$XDG_RUNTIME_DIR/bus showed a window of its own"
  rm "$XDG_RUNTIME_DIR/bus"
else
  fail "the session bus's address is not a socket's path: $DBUS_SESSION_BUS_ADDRESS"
fi

# A start while the first one is closing (stood for by a first start that is
# stopped, so that it answers nothing, and then ends without answering) waits
# for it to go, then runs as the first: it shows its window and owns the name,
# so that the next start hands over to it.
kill -STOP "$first"
SECONDS=0
"$program" >closing.log 2>&1 &
closing=$!
started+=("$closing")
sleep 2
kill -0 "$closing" 2>/dev/null || fail "a start ended though the first one did not answer ($(tail -n 3 closing.log))"
kill -KILL "$first"
wait "$first" 2>/dev/null
closing_window=
for _ in $(seq 1 300); do
  closing_window=$(xdotool search --onlyvisible --pid "$closing" --name '^Tillbrio$' 2>/dev/null | head -n 1)
  [ -n "$closing_window" ] && break
  kill -0 "$closing" 2>/dev/null || break
  sleep 0.1
done
[ -n "$closing_window" ] || fail "a start while the first one closed showed no window ($(tail -n 3 closing.log))"
[ "$SECONDS" -lt 20 ] || fail "a start while the first one closed took $SECONDS s to show its window"
timeout 60 "$program" >after-closing.log 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the start after it exited with $code, expected 0 ($(tail -n 3 after-closing.log))"
[ "$(windows | wc -l)" -eq 1 ] ||
  fail "$(windows | wc -l) windows are shown after a start beside the one that ran while the first closed, expected 1"
kill -0 "$closing" 2>/dev/null || fail "the start that ran while the first one closed has ended"

# Without a session bus, a start runs (and shows its window) beside the first.
env -u DBUS_SESSION_BUS_ADDRESS "$program" >alone.log 2>&1 &
alone=$!
started+=("$alone")
for _ in $(seq 1 300); do [ "$(windows | wc -l)" -ge 2 ] && break; kill -0 "$alone" 2>/dev/null || break; sleep 0.1; done
[ "$(windows | wc -l)" -eq 2 ] || fail "a start without a session bus showed no window of its own"

if [ "$failures" -eq 0 ]; then echo "a second start hands over to the first"; exit 0; fi
exit 1
