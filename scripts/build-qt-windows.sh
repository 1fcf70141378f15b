#!/usr/bin/env bash
# Builds the static Qt (Core, Gui, Widgets, Test) and the static libcrypto that the Windows build of
# the tool links, with MinGW-w64, from Debian's own source packages. Nothing prebuilt is downloaded.
#
# The result is cached outside the source tree, in a folder whose name carries the Qt version and a
# digest of everything that decides the build (this script, the toolchain file, the compiler, the
# OpenSSL version); a changed option builds a new folder. The build happens in a temporary folder
# that is renamed into place only when it completed, so a failed or interrupted build leaves no half
# cache behind. Running it again when the cache exists does nothing.
#
#   bash scripts/build-qt-windows.sh            build when missing; prints the cache folder last
#   bash scripts/build-qt-windows.sh --print    print the cache folder, build nothing (exit 1 if missing)
#
# Environment: QT_WINDOWS_CACHE_ROOT (default ~/.cache/launcher-configurator),
#              QT_WINDOWS_JOBS (default: the number of cores).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cache_root="${QT_WINDOWS_CACHE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/launcher-configurator}"
jobs="${QT_WINDOWS_JOBS:-$(nproc)}"

say() { printf '[qt-windows] %s\n' "$*" >&2; }

# The host tools (moc, rcc, uic) come from Debian's qt6-base-dev-tools; the sources must be the same
# version. OpenSSL's source is the newest Debian has of the installed libssl-dev's series (security
# updates of the source may be newer than the installed binaries).
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)"
ssl_version="$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)"
if [ -z "$qt_version" ] || [ -z "$ssl_version" ]; then
  say "qt6-base-dev-tools and libssl-dev must be installed first (scripts/setup.sh)"
  exit 2
fi
qt_upstream="${qt_version#*:}"
qt_upstream="${qt_upstream%%-*}"
compiler="$(x86_64-w64-mingw32-g++-posix --version | head -1)"
ssl_series="$(printf '%s' "$ssl_version" | cut -d. -f1-2)"
key="$( { cat "$0" "$toolchain"; echo "$qt_version $ssl_series $compiler"; } | sha256sum | cut -c1-12)"
cache="$cache_root/mingw-qt-$qt_upstream-$key"

if [ "${1:-}" = "--print" ]; then
  [ -f "$cache/.complete" ] || exit 1
  echo "$cache"
  exit 0
fi
if [ -f "$cache/.complete" ]; then
  say "cached: $cache"
  echo "$cache"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# deb-src lines for the machine's own Debian mirrors, in a sources file of our own.
src_list=/etc/apt/sources.list.d/launcher-configurator-src.sources
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
  say "enabling Debian source packages ($src_list)"
  tmp_list="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$src_list" ] && continue
    grep -q 'debian\.org\|debian\.net' "$f" || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /debian\.(org|net)/ && /Types:[^\n]*deb/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp_list"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian\.(org|net)' /etc/apt/sources.list |
      sed 's/^deb /deb-src /' >"$tmp_list.one" || true
    [ -s "$tmp_list.one" ] && $SUDO cp "$tmp_list.one" /etc/apt/sources.list.d/launcher-configurator-src.list
    rm -f "$tmp_list.one"
  fi
  if [ -s "$tmp_list" ]; then
    $SUDO install -m 644 "$tmp_list" "$src_list"
  fi
  rm -f "$tmp_list"
  $SUDO apt-get update -qq
fi

mkdir -p "$cache_root"
work="$(mktemp -d "$cache_root/.build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/out"
mkdir -p "$stage" "$work/src"
# Qt records the toolchain file it was configured with; a copy inside the cache stays valid
# whichever checkout uses it.
cp "$toolchain" "$stage/mingw-w64-x86_64.cmake"

say "fetching the sources of qt6-base $qt_version"
(cd "$work/src" && apt-get source -qq "qt6-base=$qt_version" >/dev/null 2>"$work/apt-source.log") || {
  cat "$work/apt-source.log" >&2
  say "apt-get source qt6-base=$qt_version failed"
  exit 1
}
# The newest source of the series that the mirror actually holds.
ssl_version=""
for v in $(apt-cache showsrc openssl | awk '/^Version:/ {print $2}' | grep "^$ssl_series\." | sort -rV); do
  if (cd "$work/src" && apt-get source -qq "openssl=$v" >/dev/null 2>>"$work/apt-source.log"); then
    ssl_version="$v"
    break
  fi
  rm -rf "$work/src"/openssl[-_]*
done
[ -n "$ssl_version" ] || { cat "$work/apt-source.log" >&2; say "no openssl $ssl_series source package could be fetched"; exit 1; }
say "fetched the sources of openssl $ssl_version"
qt_src="$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)"
ssl_src="$(find "$work/src" -maxdepth 1 -type d -name 'openssl-*' | head -1)"

# Prints one line in every 50 of a build's progress, so a long build shows it is alive.
progress() {
  local what="$1"
  awk -v what="$what" '
    /^\[[0-9]+\/[0-9]+\]/ { n++; if (n % 50 == 1) { gsub(/[][]/, "", $1); split($1, p, "/"); printf "[qt-windows] %s: step %s of %s\n", what, p[1], p[2] > "/dev/stderr"; fflush() } next }
  ' >/dev/null
}

say "building static libcrypto (about 10 minutes)"
(
  cd "$ssl_src" &&
  ./Configure mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$stage/openssl" --libdir=lib >"$work/openssl-configure.log" 2>&1 &&
  make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1 &&
  make install_dev >"$work/openssl-install.log" 2>&1
) || {
  tail -n 40 "$work"/openssl-*.log >&2
  say "the OpenSSL build failed"
  exit 1
}
rm -rf "$stage/openssl/lib/"*.dll.a "$stage/openssl/bin"

# Without OpenGL the Windows platform plugin of Qt 6.4 still calls isSoftwareGl(), guarded by
# dynamicgl alone; guard it by opengl as well.
qwin="$qt_src/src/plugins/platforms/windows/qwindowswindow.cpp"
sed -i '/^static inline bool isSoftwareGl()/,/^}/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$qwin"
grep -A3 '^static inline bool isSoftwareGl()' "$qwin" | grep -q 'QT_CONFIG(opengl)' || {
  say "could not patch isSoftwareGl() in $qwin"
  exit 1
}

say "configuring static Qt $qt_upstream for MinGW-w64"
cmake -S "$qt_src" -B "$work/qt-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$stage/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$stage/qt" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=OFF \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_doubleconversion=OFF \
  >"$work/qt-configure.log" 2>&1 || {
  tail -60 "$work/qt-configure.log" >&2
  say "configuring Qt failed (log above)"
  exit 1
}
grep -q 'qwindowsintegrationplugin\|QWindowsIntegrationPlugin' "$work/qt-build/build.ninja" || {
  say "the Windows platform plugin is not part of the configured build"
  exit 1
}

say "building static Qt (about 1,000 steps; 30 to 45 minutes on 2 idle cores)"
set -o pipefail
if ! ninja -C "$work/qt-build" -j"$jobs" 2>&1 | tee "$work/qt-build.log" | progress Qt; then
  grep -B2 -A20 'FAILED:' "$work/qt-build.log" | head -80 >&2
  say "building Qt failed"
  exit 1
fi
cmake --install "$work/qt-build" >"$work/qt-install.log" 2>&1 || {
  tail -20 "$work/qt-install.log" >&2
  say "installing Qt failed"
  exit 1
}

printf 'qt6-base %s\nopenssl %s\n%s\n' "$qt_version" "$ssl_version" "$compiler" >"$stage/VERSIONS"
touch "$stage/.complete"
rm -rf "$cache"
mv "$stage" "$cache"
say "done: $cache"
echo "$cache"
