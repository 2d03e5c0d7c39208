#!/usr/bin/env bash
# Starts and stops kestrelon-mock-api in the background for demos and e2e scripts.
#
#   run.sh start STATE_DIR [server flags...]   prints the base URL once the server is up
#   run.sh stop STATE_DIR                      sends SIGTERM and waits for the exit
#
# STATE_DIR receives pid, url and log. The binary is $KESTRELON_MOCK_API_BIN, or the
# most recently built kestrelon-mock-api below the repository's build* directories.
set -euo pipefail

usage() { echo "usage: $0 start|stop STATE_DIR [server flags...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1 dir=$2
shift 2

find_bin() {
  if [ -n "${KESTRELON_MOCK_API_BIN:-}" ]; then echo "$KESTRELON_MOCK_API_BIN"; return; fi
  local root
  root=$(cd "$(dirname "$0")/../.." && pwd)
  find "$root"/build* -maxdepth 5 -type f -name kestrelon-mock-api -perm -u+x -printf '%T@ %p\n' 2>/dev/null |
    sort -rn | head -n1 | cut -d' ' -f2-
}

case "$cmd" in
  start)
    bin=$(find_bin)
    [ -n "$bin" ] && [ -x "$bin" ] || { echo "kestrelon-mock-api not built (set KESTRELON_MOCK_API_BIN)" >&2; exit 1; }
    mkdir -p "$dir"
    rm -f "$dir/url"
    "$bin" --url-file "$dir/url" "$@" >"$dir/log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 100); do
      if [ -s "$dir/url" ]; then cat "$dir/url"; exit 0; fi
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "kestrelon-mock-api did not start; log:" >&2
    cat "$dir/log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
    ;;
  stop)
    [ -f "$dir/pid" ] || exit 0
    pid=$(cat "$dir/pid")
    if kill -TERM "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && { echo "kestrelon-mock-api $pid did not stop" >&2; exit 1; }
    fi
    rm -f "$dir/pid"
    ;;
  *) usage ;;
esac
