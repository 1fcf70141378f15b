#!/usr/bin/env bash
# Makes the release packages with CPack from the build tree and checks what an operator gets:
#   - the .deb holds the program and its README, declares its library dependencies, unpacks into an
#     empty root with dpkg -x, and the unpacked program starts (offscreen) and keeps running;
#   - the Windows .zip holds configurator.exe, the README and every licence text, in one folder.
#   check_packages.sh <build dir> <with windows: ON|OFF>
set -euo pipefail
build=$1 windows=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || {
  cat "$tmp/cpack.log"; fail "cpack failed"
}

deb=$(ls "$tmp"/out/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/deb.list"
grep -qx './usr/bin/launcher-configurator' "$tmp/deb.list" || fail "the .deb lacks the program"
grep -qx './usr/share/doc/launcher-configurator/README.md' "$tmp/deb.list" || fail "the .deb lacks the README"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libc6; do
  grep -q "$lib" <<<"$depends" || fail "the .deb does not depend on $lib"
done

root=$tmp/root
dpkg -x "$deb" "$root"
program=$root/usr/bin/launcher-configurator
[ -x "$program" ] || fail "the unpacked program is not executable"
if ldd "$program" | grep -q 'not found'; then ldd "$program"; fail "libraries are missing"; fi
home=$tmp/home
mkdir -p "$home"
HOME=$home QT_QPA_PLATFORM=offscreen "$program" >"$tmp/run.log" 2>&1 &
pid=$!
sleep 3
kill -0 "$pid" 2>/dev/null || { cat "$tmp/run.log"; fail "the unpacked program did not keep running"; }
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "the unpacked program started and ran until it was stopped"

if [ "$windows" = ON ]; then
  zip=$(ls "$tmp"/out/*.zip)
  unzip -Z1 "$zip" | sort >"$tmp/zip.list"
  top=$(basename "$zip" .zip)
  for f in configurator.exe README.md licenses/Qt-LGPL-3.txt licenses/Qt-GPL-3.txt \
           licenses/OpenSSL-Apache-2.0.txt licenses/zlib.txt licenses/SOURCES.txt; do
    grep -qx "$top/$f" "$tmp/zip.list" || { cat "$tmp/zip.list"; fail "the .zip lacks $top/$f"; }
  done
  if grep -v "^$top/" "$tmp/zip.list"; then fail "files outside the archive's folder"; fi
  if grep -qi 'launcher-configurator$\|\.so' "$tmp/zip.list"; then fail "Linux files in the Windows archive"; fi
  unzip -q "$zip" "$top/configurator.exe" -d "$tmp/zip"
  cmp "$tmp/zip/$top/configurator.exe" "$build/windows-tool/bin/configurator.exe" || fail "the .zip holds another configurator.exe"
  echo "zip: $(wc -l <"$tmp/zip.list") entries"
fi
echo ok
