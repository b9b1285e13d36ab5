#!/usr/bin/env bash
# Builds the Debian package from a Linux build folder, with the dpkg tools that a
# package's own build would use: the build's install rules fill the staging tree,
# dpkg-shlibdeps computes the libraries' packages, dpkg-gencontrol writes the
# control file, dpkg-deb packs it.
# Usage: make_package.sh <build folder> <source folder> <work folder> <package.deb> <maintainer>
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3") package=$(realpath -m "$4")
maintainer=$5
here="$source/tools/debian-package"
root="$work/debian/tillbrio"

rm -rf "$work"
mkdir -p "$root"
cd "$work"
# Files made here are the package's: readable by all, whatever the caller's umask.
umask 022

cmake --install "$build" --component debian_package --prefix "$root/usr" >/dev/null
# Stripped as Debian's own packages are: no symbols, no compiler notes.
while IFS= read -r elf; do
  case "$elf" in
    *.so) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$elf" ;;
    *) strip --remove-section=.comment --remove-section=.note "$elf" ;;
  esac
done < <(find "$root/usr/lib/tillbrio" -type f \( -name tillbrio -o -name '*.so' \))
mkdir -p "$root/usr/bin"
ln -s ../lib/tillbrio/tillbrio "$root/usr/bin/tillbrio"

# Fonts: each one that the build laid out in data/ is either the very file of a
# Debian font package (then the package links to it and depends on that package)
# or shipped as it is (a font that Debian does not have). Never both for one font.
font_packages=()
mapfile -t fonts < <(find "$root/usr/lib/tillbrio/data" -type f \
  \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.pfb' \) | sort)
if [ ${#fonts[@]} -gt 0 ]; then
  patterns=()
  for font in "${fonts[@]}"; do patterns+=("*/$(basename "$font")"); done
  # "package[, package...]: path"; diversions and unknown names are left out.
  owners=$(dpkg-query -S "${patterns[@]}" 2>/dev/null | grep -v '^diversion by' || true)
  for font in "${fonts[@]}"; do
    name=$(basename "$font")
    while IFS= read -r line; do
      owner=${line%%: *} path=${line#*: }
      [ "$(basename "$path")" = "$name" ] && [ -f "$path" ] && cmp -s "$font" "$path" || continue
      relative=$(realpath -m --relative-to="$(dirname "${font#"$root"}")" "$path")
      ln -sf "$relative" "$font"
      font_packages+=("${owner%%,*}")
      break
    done <<<"$owners"
  done
fi
fonts_depends=$(printf '%s\n' "${font_packages[@]}" | sed '/^$/d' | sort -u | paste -sd, | sed 's/,/, /g')

share="$root/usr/share"
install -D -m 644 "$here/tillbrio.desktop" "$share/applications/tillbrio.desktop"
install -D -m 644 "$here/fr.tillbrio.tillbrio.metainfo.xml" "$share/metainfo/fr.tillbrio.tillbrio.metainfo.xml"
for icon in "$source"/host/resources/hicolor/*/apps/tillbrio.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  install -D -m 644 "$icon" "$share/icons/hicolor/$size/apps/tillbrio.png"
done
mkdir -p "$share/man/man1" "$share/doc/tillbrio" "$root/DEBIAN"
gzip -9n <"$here/tillbrio.1" >"$share/man/man1/tillbrio.1.gz"
install -m 644 "$here/copyright" "$share/doc/tillbrio/copyright"
maintainer_text=$(printf '%s' "$maintainer" | sed 's/[\\&|]/\\&/g')
sed "s|@MAINTAINER@|$maintainer_text|" "$here/changelog" >debian/changelog
gzip -9n <debian/changelog >"$share/doc/tillbrio/changelog.gz"
sed "s|@MAINTAINER@|$maintainer_text|" "$here/control" >debian/control
chmod 644 "$share/man/man1/tillbrio.1.gz" "$share/doc/tillbrio/changelog.gz"
find "$root" -type d -exec chmod 755 {} +

# Every file's time is the changelog entry's: the same sources give the same package.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)

# The private libraries in /usr/lib/tillbrio belong to this package; dpkg-shlibdeps
# finds them through $ORIGIN and asks a dependency only for the system's ones.
# Its warning that those have no version in their name says nothing of use.
mapfile -t elf_files < <(find "$root/usr/lib/tillbrio" -type f \( -name tillbrio -o -name '*.so' \) | sort)
dpkg-shlibdeps -Tdebian/tillbrio.substvars "${elf_files[@]}" \
  2> >(grep -v "can't extract name and version from library name" >&2)
echo "fonts:Depends=$fonts_depends" >>debian/tillbrio.substvars
dpkg-gencontrol -ptillbrio -Pdebian/tillbrio -Tdebian/tillbrio.substvars -fdebian/files

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
# The debconf questions of the machine's policy and the scripts that apply it.
install -m 644 "$here/templates" "$root/DEBIAN/templates"
install -m 755 "$here/config" "$here/postinst" "$here/postrm" "$root/DEBIAN/"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package.part" >/dev/null
mv "$package.part" "$package"
echo "$(basename "$package"): Depends: $(dpkg-deb -f "$package" Depends)"
