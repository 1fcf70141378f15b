#!/usr/bin/env bash
# Runs Windows programs under Wine for the tests, in one fresh prefix per test run.
#
#   wine.sh create           make a fresh prefix at $WINEPREFIX (removing an old one), start a
#                            virtual X server for it and link the CJK font to the UI fonts
#   wine.sh run EXE [ARG..]  run EXE in that prefix; exits with EXE's exit code
#   wine.sh serve            restart the prefix's wine server to stay until `remove`: a run that
#                            starts after the server has gone idle does not pay for its start
#   wine.sh remove           stop the prefix's wine server and X server, delete the prefix
#
# WINEPREFIX must be set: a test never falls back to the user's own ~/.wine. WINE64 and
# WINESERVER name the programs (found on PATH or in /usr/lib/wine otherwise).
#
# Every Wine program of a run shares one wine server, and with it one desktop process, which
# takes its display from the first program that needs one. So the prefix gets its own Xvfb at
# creation and every program runs on it: window tests work, and nothing appears on the
# developer's screen.
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
case "$WINEPREFIX" in
  /*) ;;
  *) echo "WINEPREFIX must be an absolute path: $WINEPREFIX" >&2; exit 2 ;;
esac
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs under test need neither. No menu or desktop entries
# for the shortcuts the launcher makes: they would land in the real home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

find_wine_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return; fi
  done
  echo "cannot find $1" >&2
  exit 2
}
WINE64=${WINE64:-$(find_wine_program wine64)}
WINESERVER=${WINESERVER:-$(find_wine_program wineserver wineserver64)}
export WINELOADER="$WINE64"

# The wine server keeps its socket in a fresh folder under $TMPDIR and leaves that folder behind;
# inside the prefix it goes with the prefix.
export TMPDIR="$WINEPREFIX/.tmp"
display_file="$WINEPREFIX/.test-display"
xvfb_pid_file="$WINEPREFIX/.test-xvfb-pid"

stop_prefix() {
  [ -d "$WINEPREFIX" ] || return 0
  "$WINESERVER" -k 2>/dev/null || true
  local pid
  pid=$(cat "$xvfb_pid_file" 2>/dev/null || true)
  # Only our own Xvfb: the number may have been reused since an interrupted run.
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "Xvfb" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
}

start_xvfb() {
  # Xvfb picks a free display itself and writes its number to the pipe once it accepts clients.
  local fifo="$WINEPREFIX/.test-displayfd" number
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  echo $! >"$xvfb_pid_file"
  if ! read -r -t 20 number <"$fifo"; then
    echo "Xvfb did not start" >&2
    exit 1
  fi
  rm -f "$fifo"
  echo ":$number" >"$display_file"
}

# The CJK font the setup command installs: file and face name.
cjk_font() {
  local candidates=(
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc|WenQuanYi Micro Hei"
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc|Noto Sans CJK SC"
  )
  local c
  for c in "${candidates[@]}"; do
    if [ -f "${c%%|*}" ]; then echo "$c"; return; fi
  done
  echo "no CJK font found (fonts-noto-cjk or fonts-wqy-microhei)" >&2
  exit 1
}

create_prefix() {
  stop_prefix
  mkdir -p "$TMPDIR"
  start_xvfb
  export DISPLAY
  DISPLAY=$(cat "$display_file")
  "$WINE64" wineboot -i 2> >(grep -v 'syswow64\\\\rundll32.exe\|has been updated' >&2)

  # A fresh prefix has no CJK font behind the UI fonts; Chinese Windows does. Link one in.
  local font file face
  font=$(cjk_font)
  file=${font%%|*}
  face=${font#*|}
  ln -sf "$file" "$WINEPREFIX/drive_c/windows/Fonts/$(basename "$file")"
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' ui
  for ui in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    "$WINE64" reg add "$key" /v "$ui" /t REG_MULTI_SZ /d "$(basename "$file"),$face" /f >/dev/null
  done
}

command=${1:-}
shift || true
case "$command" in
  create)
    create_prefix
    ;;
  run)
    [ $# -ge 1 ] || { echo "usage: wine.sh run EXE [ARG...]" >&2; exit 2; }
    [ -f "$display_file" ] || { echo "no test prefix at $WINEPREFIX (run wine.sh create)" >&2; exit 2; }
    DISPLAY=$(cat "$display_file") exec "$WINE64" "$@"
    ;;
  serve)
    [ -f "$display_file" ] || { echo "no test prefix at $WINEPREFIX (run wine.sh create)" >&2; exit 2; }
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    "$WINESERVER" -p
    ;;
  remove)
    stop_prefix
    ;;
  *)
    echo "usage: wine.sh create|run EXE [ARG...]|serve|remove" >&2
    exit 2
    ;;
esac
