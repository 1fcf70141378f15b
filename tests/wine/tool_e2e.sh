#!/usr/bin/env bash
# The operator's road on Windows, end to end: the tool for Windows (its own handlers, in
# tool_publish.exe) makes a Windows launcher and both lists, signed; a real nginx serves them; the
# generated launcher runs headless under Wine and must verify both signatures, offer the server and
# apply the update. Then configurator.exe checks the server from the tool's saved settings: all well,
# and once the update file is gone, that file named with its 404.
#   tool_e2e.sh <wine.sh> <tool_publish.exe> <nginx> <configurator.exe>
set -euo pipefail
wine_sh=$1 publish=$2 nginx=$3 configurator=$4
tmp=$(mktemp -d)
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
web=$tmp/web work=$tmp/work
mkdir -p "$web/files" "$work/files" "$tmp/nginx" "$tmp/desktop"
printf 'from the tool for Windows\r\n' >"$work/files/a.txt"
cp "$work/files/a.txt" "$web/files/a.txt"
printf '<p>notice</p>' >"$web/notice.html"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# nginx on a free port of 127.0.0.1, in the foreground, all its files in the temporary folder; sets
# port. Not run in a subshell: nginx must stay this script's child.
port=""
start_nginx() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 30000))
    cat >"$tmp/nginx/nginx.conf" <<CONF
master_process off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $tmp/nginx/access.log;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $web; }
}
CONF
    "$nginx" -p "$tmp/nginx/" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' \
      </dev/null >>"$tmp/nginx/output.log" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 1 50); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "nginx did not start: $(cat "$tmp/nginx/error.log" 2>/dev/null)" >&2
  return 1
}
start_nginx
site="http://127.0.0.1:$port/"

"$wine_sh" run "$publish" "$(winpath "$work")" "$site" | tr -d '\r'
for f in List.txt List.txt.sig PatchList.txt PatchList.txt.sig; do
  cp "$work/tool/$f" "$web/$f"
done

set +e
out=$("$wine_sh" run "$work/client/game.exe" --headless --desktop-dir "$(winpath "$tmp/desktop")" \
  --timeout 20 --yes | tr -d '\r')
rc=$?
set -e
echo "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$rc" -eq 0 ] || fail "the launcher exited with $rc"
[ "$(grep -c '^signature verified: ' <<<"$out")" -eq 2 ] || fail "both lists must be verified"
grep -qx 'applied: Data/a.txt' <<<"$out" || fail "the update was not applied"
cmp "$work/files/a.txt" "$work/client/Data/a.txt" || fail "the applied file differs"

# The check's output goes to a file: Wine's services inherit standard handles.
check() {
  set +e
  "$wine_sh" run "$configurator" check --data-folder "$(winpath "$work/tool")" --timeout 20 >"$tmp/check.txt" 2>&1
  rc=$?
  set -e
  tr -d '\r' <"$tmp/check.txt"
}
check
[ "$rc" -eq 0 ] || fail "check on the served lists exited with $rc"
grep -qx 'all well' <(tr -d '\r' <"$tmp/check.txt") || fail "check did not find all well"
rm "$web/files/a.txt"
check
[ "$rc" -eq 1 ] || fail "check with the update file gone exited with $rc"
grep -q '^Data/a.txt: HTTP status 404 ' <(tr -d '\r' <"$tmp/check.txt") || fail "check did not name the missing file"
echo "ok"
