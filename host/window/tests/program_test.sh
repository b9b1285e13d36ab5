#!/usr/bin/env bash
# Runs tillbrio.exe under Wine with a stand-in application (probe_app) in place of
# data\app.so, and checks what the program does with it: arguments, first frame,
# exit codes. Usage: program_test.sh <bin folder> <probe app.so> <work folder>
set -u
bin=$1 probe=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/data"
cp "$bin"/tillbrio.exe "$bin"/*.dll "$work/"
cp -r "$bin/data/fonts" "$work/data/fonts"
cd "$work"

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
run 1 report.txt close
[ ! -e report.txt ] || fail "an application ran without data\\app.so"

cp "$probe" data/app.so

# Closing the window: exit 0; the arguments reach the app in order, converted.
run 0 report.txt close "deux mots" "café"
has "argument0=report.txt"
has "argument1=close"
has "argument2=deux mots"
has "argument3=café"
has "visible=yes"
has "shutdown=yes"

# A quit message from anywhere ends the loop with 0 too.
run 0 report.txt quit
has "visible=yes"

# An application whose entry point fails: exit 1.
run 1 report.txt fail

# The printer channel is served by the host window's bridge.
run 0 report.txt list
grep -q '^list=\[' report.txt || fail "no device list ($(cat report.txt))"

if [ "$failures" -eq 0 ]; then echo "all program checks passed"; exit 0; fi
exit 1
