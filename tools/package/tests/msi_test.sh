#!/usr/bin/env bash
# The per-machine package under Wine, in a fresh prefix of this test's own: a
# silent install with the shop's address and its lock puts the folder's files and
# the policy templates under Program Files, a Start menu entry and the machine
# policy; the installed program reads that policy: with a stand-in WebView2
# Runtime it shows the browser screen, and its settings sheet says that the
# administrator manages the address instead of offering to change it; an upgrade to a newer build that gives no property keeps the policy,
# and one with AUTOSTART=1 adds the start at sign-in; an older build is refused;
# the removal takes the program and leaves the user's data.
# Usage: msi_test.sh <tillbrio.msi> <folder> <policies> <scene_report_app.so> <stand-in WebView2Loader.dll> <work folder>
set -u
msi=$(realpath "$1") folder=$(realpath "$2") policies=$(realpath "$3") reporter=$(realpath "$4") standin=$(realpath "$5") work=$(realpath -m "$6")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

source "$(dirname "${BASH_SOURCE[0]}")/fresh_prefix.sh"

site=https://caisse.example/boutiques/sud/connexion
note="L’adresse de votre espace est gérée par votre administrateur."
policy_key='HKLM\SOFTWARE\Policies\Tillbrio'
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
installed=$(winepath -u 'C:\Program Files\Tillbrio' 2>/dev/null)
installed=${installed%/}

msiexec() {  # msiexec <expected exit> <log name> <arguments...>; Wine gives the code modulo 256
  local expected=$1 log=$2; shift 2
  wine msiexec "$@" /l*v "$(winepath -w "$work/$log.log")" >/dev/null 2>&1
  local code=$?
  wineserver -w
  [ "$code" -eq "$expected" ] || fail "msiexec $* exited with $code, expected $expected (see $work/$log.log)"
}
value() {  # value <key> <name>: the data of a registry value, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
# A newer and an older build of the same folder.
build_msi() {  # build_msi <build number> <output>
  cmake -DFOLDER="$folder" -DPOLICIES="$policies" -DICON="$here/host/resources/tillbrio.ico" -DBUILD="$1" \
    -DOUTPUT="$2" -DWORK="$work/msi-$1" -P "$here/tools/package/make_msi.cmake" >/dev/null ||
    fail "the package of build $1 could not be made"
}
build_msi 90 "$work/newer.msi"

# The first install: address and lock.
msiexec 0 install /i "$(winepath -w "$msi")" /qn SHOPADDRESS=$site LOCKADDRESS=1
differences=$(diff -r --exclude=policies "$folder" "$installed" 2>&1) ||
  fail "the installed files differ from the folder: $differences"
differences=$(diff -r "$policies" "$installed/policies" 2>&1) ||
  fail "the installed policy templates differ: $differences"
[ -n "$(find "$WINEPREFIX/drive_c" -iname 'Tillbrio.lnk' 2>/dev/null)" ] || fail "no Start menu entry"
[ "$(value "$policy_key" ShopAddress)" = "$site" ] || fail "the address policy is '$(value "$policy_key" ShopAddress)'"
[ "$(value "$policy_key" LockAddress)" = 0x1 ] || fail "the lock policy is '$(value "$policy_key" LockAddress)'"
[ -z "$(value "$run_key" Tillbrio)" ] || fail "started at sign-in without AUTOSTART"

# The installed program reads the policy. It runs from a copy, with a stand-in
# that reports its screen and opens the settings sheet, and the stand-in web
# runtime, so that the installed files stay as installed.
cp -r "$installed" "$work/run"
mv "$work/run/data/app.so" "$work/run/data/real_app.so"
cp "$reporter" "$work/run/data/app.so"
cp "$standin" "$work/run/WebView2Loader.dll"
(cd "$work/run" && exec timeout 300 wine ./tillbrio.exe report.txt settings) >"$work/program.log" 2>&1 &
program=$!
for _ in $(seq 1 1200); do
  [ "$(grep -c '^reported=yes' "$work/run/report.txt" 2>/dev/null)" -ge 2 ] && break
  grep -q '^settings=missing' "$work/run/report.txt" 2>/dev/null && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
touch "$work/run/close-now"
wait "$program"
report=$(tr -d '\r' < "$work/run/report.txt" 2>/dev/null)
shows() { echo "$report" | grep -qxF "$1" || fail "the installed program's screen lacks '$1' ($(echo "$report" | tr '\n' ' '))"; }
shows "button=Imprimer la page;enabled=yes"
shows "settings=opened"
shows "tile=Imprimantes et tickets;enabled=yes"
shows "tile=$note;enabled=no"
echo "$report" | grep -q '^tile=Adresse du serveur' && fail "the settings sheet offers to change a locked address"

# The user's data, which no removal may take.
profile=$(winepath -u "$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')\\Tillbrio\\administration" 2>/dev/null)
mkdir -p "$profile/WebView" && echo '{"tillbrio.administration.entry": "https://caisse.example/boutiques/nord/connexion"}' >"$profile/preferences.json"

# An upgrade that gives no property keeps them; one of its own is added.
msiexec 0 upgrade /i "$(winepath -w "$work/newer.msi")" /qn AUTOSTART=1
[ "$(value "$policy_key" ShopAddress)" = "$site" ] || fail "the upgrade lost the address ('$(value "$policy_key" ShopAddress)')"
[ "$(value "$policy_key" LockAddress)" = 0x1 ] || fail "the upgrade lost the lock ('$(value "$policy_key" LockAddress)')"
value "$run_key" Tillbrio | grep -qiF 'Program Files\Tillbrio\tillbrio.exe' || fail "AUTOSTART=1 added no start at sign-in"
products=$(wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -c 'DisplayName.*REG_SZ.*Tillbrio$')
[ "$products" -eq 1 ] || fail "$products Tillbrio products are installed after the upgrade"
[ -f "$installed/tillbrio.exe" ] || fail "the upgrade left no program"

# An upgrade that gives the lock again as 0 unlocks, the address stays.
msiexec 0 reinstall /i "$(winepath -w "$work/newer.msi")" /qn LOCKADDRESS=0 REINSTALL=ALL REINSTALLMODE=vomus
[ "$(value "$policy_key" LockAddress)" = 0x0 ] || fail "LOCKADDRESS=0 left the lock ('$(value "$policy_key" LockAddress)')"
[ "$(value "$policy_key" ShopAddress)" = "$site" ] || fail "the reinstall lost the address"
value "$run_key" Tillbrio | grep -qiF 'tillbrio.exe' || fail "the reinstall lost the start at sign-in"

# An older build is refused and changes nothing.
build_msi 2 "$work/older.msi"
msiexec 67 older /i "$(winepath -w "$work/older.msi")" /qn SHOPADDRESS=https://autre.example/boutiques/x/connexion
[ "$(value "$policy_key" ShopAddress)" = "$site" ] || fail "the refused install changed the address"

# The removal takes the program, its entries and its policy; the user's data stays.
msiexec 0 remove /x "$(winepath -w "$work/newer.msi")" /qn
[ ! -e "$installed" ] || fail "the removal left $(find "$installed" | head -n 5 | tr '\n' ' ')"
[ -z "$(find "$WINEPREFIX/drive_c" -iname 'Tillbrio.lnk' 2>/dev/null)" ] || fail "the removal left the Start menu entry"
[ -z "$(value "$policy_key" ShopAddress)" ] || fail "the removal left the address policy"
[ -z "$(value "$run_key" Tillbrio)" ] || fail "the removal left the start at sign-in"
[ -f "$profile/preferences.json" ] && [ -d "$profile/WebView" ] || fail "the removal took the user's data"

if [ "$failures" -eq 0 ]; then echo "install, policy, upgrade, refusal and removal passed"; exit 0; fi
exit 1
