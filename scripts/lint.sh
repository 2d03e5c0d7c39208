#!/usr/bin/env bash
# clang-tidy with the repo's .clang-tidy over our sources in src/ and the
# stand-in's in tools/ (generated code and tests are not linted), in
# parallel; fails on any finding.
# Needs a configured build directory (for compile_commands.json).
#   scripts/lint.sh [BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${2:-$(nproc)}
db="$build_dir/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "lint: $db is missing; configure first (make build)" >&2
  exit 2
fi
# Each source once (the fuzzers compile some of them a second time).
mapfile -t files < <(python3 - "$db" "$PWD/src/" "$PWD/tools/" <<'PY'
import json, sys
db, roots = sys.argv[1], tuple(sys.argv[2:])
print("\n".join(sorted({e["file"] for e in json.load(open(db)) if e["file"].startswith(roots)})))
PY
)
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no sources of src/ in $db" >&2
  exit 2
fi
# Generated headers (proto_gen) are included as system headers and so not
# reported; our own headers are, through .clang-tidy's HeaderFilterRegex.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The provider's top-level files and src/main.cc share their folder's
# .clang-tidy with resource folders whose names are not all Google's yet, so
# their names are checked from here: the check added on the command line, the
# headers limited to their own. One queue for both keeps the jobs busy.
named=" $PWD/src/main.cc $PWD/src/provider/provider.cc $PWD/src/provider/cert_client.cc $PWD/src/provider/transport.cc "
rest=()
for f in "${files[@]}"; do
  case "$named" in *" $f "*) printf 'named %s\n' "$f" ;; *) rest+=("$f") ;; esac
done >"$out.queue"
printf '%s\n' "${rest[@]}" | xargs -n 4 echo plain >>"$out.queue"
# shellcheck disable=SC2016  # expanded by the inner shell
xargs -P "$jobs" -L 1 bash -c '
  build=$0 kind=$1
  shift
  flags=(-p "$build" --quiet --warnings-as-errors="*")
  [ "$kind" = named ] && flags+=(--checks=readability-identifier-naming "--header-filter=src/provider/[a-z_]+\.h$")
  exec clang-tidy "${flags[@]}" "$@"' "$build_dir" <"$out.queue" >"$out" 2>/dev/null || status=$?
rm -f "$out.queue"
grep -E "(warning|error):" "$out" | sort -u || true
if [ "${status:-0}" -ne 0 ]; then
  echo "lint: clang-tidy found problems (above)" >&2
  exit 1
fi
echo "lint: ${#files[@]} sources pass clang-tidy"
