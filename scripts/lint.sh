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
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' >"$out" 2>/dev/null || status=$?
grep -E "(warning|error):" "$out" | sort -u || true
if [ "${status:-0}" -ne 0 ]; then
  echo "lint: clang-tidy found problems (above)" >&2
  exit 1
fi
echo "lint: ${#files[@]} sources pass clang-tidy"
