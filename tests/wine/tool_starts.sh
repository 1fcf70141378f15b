#!/usr/bin/env bash
# The tool for Windows started as an operator starts it: from a folder of its own, in the test
# prefix, on its X server. The window probe finds the main window by its exact caption from
# outside and closes it; the tool must then end by itself, leaving its folder as it was.
#   tool_starts.sh <wine.sh> <configurator.exe> <window_probe.exe>
set -euo pipefail
wine_sh=$1 exe=$2 probe=$3
caption='Torvane2.52登陆器配置器 - 配置器开发组制作'
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$exe" "$dir/configurator.exe"

"$wine_sh" run "$dir/configurator.exe" >"$dir/tool.out" 2>&1 &
tool=$!
out=$("$wine_sh" run "$probe" title "$caption" 0 90 | tr -d '\r')
echo "$out"
grep -qx "title: $caption" <<<"$out"
grep -qx "closed" <<<"$out"
# The tool ends once its window is closed.
for _ in $(seq 1 100); do
  kill -0 "$tool" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$tool" 2>/dev/null; then
  echo "the tool is still running after its window closed"
  kill "$tool"
  exit 1
fi
wait "$tool"
# Starting and closing writes nothing beside the program.
left=$(cd "$dir" && ls -A | grep -v '^configurator.exe$\|^tool.out$' || true)
if [ -n "$left" ]; then
  echo "files appeared beside the tool: $left"
  exit 1
fi
echo "ok"
