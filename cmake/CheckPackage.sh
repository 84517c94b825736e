#!/usr/bin/env bash
# Usage: CheckPackage.sh CPACK BUILD_DIR VERSION APPSTREAM_ID
#
# Builds the Debian package of an already built tree into a scratch directory
# and checks its control data and contents.
set -euo pipefail

cpack=$1 build=$2 version=$3 appstream_id=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "vintrel" ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version: $(field Version)"
depends=$(field Depends)
for dependency in libqt6widgets6 libudev1 libelf1 qt6-qpa-plugins; do
  [[ ",$depends," =~ [,\ ]$dependency[\ ,\(] ]] || fail "Depends lacks $dependency: $depends"
done
for script in postinst postrm; do
  grep -q " $script" <<<"$info" || fail "no $script script"
done

contents=$(dpkg-deb -c "$deb")
for path in \
  ./usr/bin/vintrel \
  ./usr/bin/vintrel-cli \
  ./usr/share/man/man1/vintrel-cli.1.gz \
  ./usr/share/applications/vintrel.desktop \
  ./usr/share/icons/hicolor/32x32/apps/vintrel.png \
  ./usr/share/icons/hicolor/128x128/apps/vintrel.png \
  ./usr/share/metainfo/$appstream_id.metainfo.xml \
  ./usr/lib/udev/rules.d/60-vintrel.rules; do
  grep -q " $path\$" <<<"$contents" || { echo "$contents"; fail "missing $path"; }
done
grep -q '^-rwxr-xr-x .* ./usr/bin/vintrel$' <<<"$contents" || fail "vintrel is not executable"
grep -q '^-rwxr-xr-x .* ./usr/bin/vintrel-cli$' <<<"$contents" || fail "vintrel-cli is not executable"

dpkg-deb -x "$deb" "$work/root"
# The caption's version must survive packaging (and stripping) of the program.
if command -v readelf >/dev/null; then
  readelf --notes "$work/root/usr/bin/vintrel" | grep -qF "\"FileVersion\":\"$version\"" ||
    fail "packaged vintrel lacks the version note"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/vintrel.desktop" || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate-tree --no-net "$work/root" || fail "AppStream metadata"
fi
[ "$("$work/root/usr/bin/vintrel-cli" --version)" = "vintrel-cli $version" ] || fail "vintrel-cli --version"
# The manual page names every option.
manual=$(zcat "$work/root/usr/share/man/man1/vintrel-cli.1.gz")
for option in list load --json --port --log-packets --wait --all --trace; do
  grep -qF -- "$option" <<<"${manual//\\-/-}" || fail "the manual page does not mention $option"
done
echo "package contents and control data are as expected"
