#!/usr/bin/env bash
# Starts and stops kestrelon-mock-api in the background for demos and scripts,
# through the end-to-end harness (tests/e2e/harness), as the tests start it.
#
#   run.sh start STATE_DIR [server flags...]   prints the base URL once the server is up
#   run.sh stop STATE_DIR                      sends SIGTERM and waits for the exit
#
# STATE_DIR receives pid, mock-url and mock.log. The binary is $KESTRELON_MOCK_API_BIN, or
# the most recently built kestrelon-mock-api below the repository's build* directories.
set -euo pipefail

usage() { echo "usage: $0 start|stop STATE_DIR [server flags...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1 dir=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
harness=(python3 "$root/tests/e2e/harness")

find_bin() {
  if [ -n "${KESTRELON_MOCK_API_BIN:-}" ]; then echo "$KESTRELON_MOCK_API_BIN"; return; fi
  find "$root"/build* -maxdepth 5 -type f -name kestrelon-mock-api -perm -u+x -printf '%T@ %p\n' 2>/dev/null |
    sort -rn | head -n1 | cut -d' ' -f2-
}

case "$cmd" in
  start)
    bin=$(find_bin)
    [ -n "$bin" ] && [ -x "$bin" ] || { echo "kestrelon-mock-api not built (set KESTRELON_MOCK_API_BIN)" >&2; exit 1; }
    exec "${harness[@]}" stand-in start "$dir" "$bin" "$@"
    ;;
  stop) exec "${harness[@]}" stand-in stop "$dir" ;;
  *) usage ;;
esac
