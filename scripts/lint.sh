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
# LINT_ANALYZER=shallow (CI's setting) runs the static analyzer in its
# shallow mode: less inlining across calls, about 40% less lint time on our
# template-heavy sources. The default is the analyzer's full depth.
analyzer=()
case "${LINT_ANALYZER:-deep}" in
  deep) ;;
  shallow) analyzer=(--extra-arg=-Xclang --extra-arg=-analyzer-config --extra-arg=-Xclang --extra-arg=mode=shallow) ;;
  *) echo "lint: LINT_ANALYZER is deep or shallow, not ${LINT_ANALYZER}" >&2; exit 2 ;;
esac
# One source per clang-tidy, so that the last sources do not leave a core idle.
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' "${analyzer[@]}" >"$out" 2>/dev/null || status=$?
grep -E "(warning|error):" "$out" | sort -u || true
if [ "${status:-0}" -ne 0 ]; then
  echo "lint: clang-tidy found problems (above)" >&2
  exit 1
fi
echo "lint: ${#files[@]} sources pass clang-tidy (analyzer: ${LINT_ANALYZER:-deep})"
