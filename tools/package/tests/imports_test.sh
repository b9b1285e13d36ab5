#!/usr/bin/env bash
# Checks that the Windows folder runs on a PC as it stands: every DLL that one of
# its programs or libraries imports is either in the folder beside tillbrio.exe or
# a DLL of Windows 10 itself; the folder holds the product and no test program.
# Usage: imports_test.sh <folder> <objdump>
set -u
folder=$1 objdump=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# DLLs that every Windows 10 installation has (System32), in lower case.
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  dwmapi.dll d2d1.dll dwrite.dll windowscodecs.dll msvcrt.dll winspool.drv shcore.dll comctl32.dll
  comdlg32.dll version.dll ws2_32.dll bcrypt.dll uxtheme.dll shlwapi.dll imm32.dll ntdll.dll
  crypt32.dll setupapi.dll normaliz.dll "
# One space between names, also where the list breaks its lines.
system_dlls=" $(echo $system_dlls) "

for required in tillbrio.exe data/app.so WebView2Loader.dll libstdc++-6.dll libgcc_s_seh-1.dll \
                libwinpthread-1.dll data/fonts/Roboto-Regular.ttf data/fonts/MaterialIconsOutlined-Regular.otf; do
  [ -f "$folder/$required" ] || fail "$required is missing from the folder"
done

# The product's one program; test programs and stand-in applications stay out.
while IFS= read -r program; do
  [ "$program" = "$folder/tillbrio.exe" ] || fail "unexpected program ${program#"$folder"/}"
done < <(find "$folder" -iname '*.exe')

shipped=$(find "$folder" -maxdepth 1 -type f -printf '%f\n' | tr '[:upper:]' '[:lower:]')
checked=0
while IFS= read -r binary; do
  # Only PE files: the fonts are data.
  "$objdump" -p "$binary" >/dev/null 2>&1 || continue
  checked=$((checked + 1))
  while IFS= read -r dll; do
    name=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
    case "$system_dlls" in *" $name "*) continue ;; esac
    # The API sets of the Universal C runtime are part of Windows 10.
    case "$name" in api-ms-win-crt-*) continue ;; esac
    echo "$shipped" | grep -qxF "$name" || fail "${binary#"$folder"/} imports $dll, which is neither shipped nor part of Windows"
  done < <("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$folder" -type f | sort)
[ "$checked" -ge 6 ] || fail "only $checked programs and libraries found in $folder"

if [ "$failures" -eq 0 ]; then echo "every import of $checked binaries is satisfied"; exit 0; fi
exit 1
