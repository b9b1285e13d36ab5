#!/usr/bin/env bash
# Checks the Debian package without installing it: lintian finds no error and no
# warning; the desktop entry and the AppStream record validate; the package holds
# the program with data/ in /usr/lib/tillbrio and finds its private libraries
# there (not in the build folder); its icons are the Windows icon's pictures; each
# font is either a link into a Debian font package that it depends on or shipped.
# Usage: package_checks_test.sh <package.deb> <source folder> <work folder>
set -u
package=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work"
tree="$work/tree"
dpkg-deb -x "$package" "$tree" || { echo "FAILED: cannot unpack $package"; exit 1; }
depends=$(dpkg-deb -f "$package" Depends)
program="$tree/usr/lib/tillbrio/tillbrio"

# Lintian speaks of running as root on stderr; its verdict is its exit code.
lintian --fail-on error,warning --display-info "$package" 2>/dev/null >"$work/lintian.txt" ||
  fail "lintian finds errors or warnings: $(grep -E '^[EW]:' "$work/lintian.txt")"
desktop_entry="$tree/usr/share/applications/tillbrio.desktop"
desktop-file-validate "$desktop_entry" || fail "the desktop entry does not validate"
metainfo=("$tree"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}" || fail "the AppStream record does not validate"

# The menu starts /usr/bin/tillbrio, which is the program beside its data.
grep -qx 'Exec=tillbrio' "$desktop_entry" || fail "the desktop entry does not start tillbrio"
grep -qx 'Icon=tillbrio' "$desktop_entry" || fail "the desktop entry's icon is not tillbrio"
grep -q '<launchable type="desktop-id">tillbrio.desktop</launchable>' "${metainfo[@]}" ||
  fail "the AppStream record does not launch tillbrio.desktop"
[ "$(readlink "$tree/usr/bin/tillbrio")" = ../lib/tillbrio/tillbrio ] || fail "/usr/bin/tillbrio is not a link to the program"
[ -x "$program" ] || fail "no program in /usr/lib/tillbrio"
[ -f "$tree/usr/lib/tillbrio/data/app.so" ] || fail "no data/app.so in /usr/lib/tillbrio"

# Every program and library searches only beside itself: a search path into the
# build folder would work on this machine and nowhere else.
while IFS= read -r elf; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
  for entry in ${runpath//:/ }; do
    case "$entry" in '$ORIGIN' | '$ORIGIN/..') ;; *) fail "${elf#"$tree"} searches $entry" ;; esac
  done
  # Each of our libraries that it needs is found in the unpacked tree.
  while IFS= read -r line; do
    case "$line" in
      *"not found"*) fail "${elf#"$tree"}: $line" ;;
      libengine.so* | libwebview.so* | libwebview_core.so*) [[ "$line" == *"=> $tree/usr/lib/tillbrio/"* ]] ||
        fail "${elf#"$tree"} takes $line" ;;
    esac
  done < <(ldd "$elf" | sed 's/^\s*//')
done < <(find "$tree/usr/lib/tillbrio" -type f \( -name tillbrio -o -name '*.so' \))

# The icons are the Windows icon's pictures, size by size.
ico="$source/host/resources/tillbrio.ico"
frame=0
while IFS= read -r size; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/tillbrio.png"
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
  else
    # The .ico keeps 8 bits a channel: a few levels of difference are rounding.
    differing=$(compare -metric AE -fuzz 3% "$ico[$frame]" "$png" null: 2>&1)
    [ "$differing" = 0 ] || fail "the ${size}x${size} icon differs from the Windows icon in $differing pixels"
  fi
  frame=$((frame + 1))
done < <(identify -format '%w\n' "$ico")
[ "$frame" -ge 5 ] || fail "the Windows icon has only $frame pictures"

# Fonts: a link into a Debian font package named in Depends, or a shipped file.
# No font package is a dependency unless a font of the program is in it.
linked_packages=()
while IFS= read -r font; do
  [ -L "$font" ] || continue  # shipped
  target=$(readlink "$font")
  [[ "$target" == ../* ]] || fail "${font#"$tree"} links to $target, not relatively"
  installed=$(realpath -m "/${font#"$tree/"}/../$target")
  owner=$(dpkg-query -S "$installed" 2>/dev/null | sed 's/: .*//; s/,.*//')
  if [ -z "$owner" ]; then
    fail "${font#"$tree"} links to $installed, which no package holds"
  else
    linked_packages+=("$owner")
    [[ ", $depends, " == *", $owner, "* || ", $depends, " == *", $owner ("* ]] ||
      fail "${font#"$tree"} is in $owner, which the package does not depend on"
  fi
done < <(find "$tree/usr/lib/tillbrio/data" \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' \))
for dependency in $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//'); do
  case "$dependency" in
    fonts-*) [[ " ${linked_packages[*]} " == *" $dependency "* ]] ||
      fail "the package depends on $dependency, but no font of it is linked" ;;
    *-dev) fail "the package depends on the build package $dependency" ;;
  esac
done
[ -n "$(find "$tree/usr/lib/tillbrio/data" -iname '*.ttf' -o -iname '*.otf')" ] || fail "no fonts in data/"

if [ "$failures" -eq 0 ]; then echo "the package passes its checks"; exit 0; fi
exit 1
