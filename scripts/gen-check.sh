#!/usr/bin/env bash
# Regenerates the API client from src/apiclient/v20231101/gen/*.py and fails
# when the result differs from what is committed (an edited output, or a
# generator changed without its output). Compares against copies taken first,
# so it works in a tree without git (CI may build from an archive); the files
# are left as they were.
set -euo pipefail
cd "$(dirname "$0")/../src/apiclient/v20231101"
generated=(operations.h operations.cc client_methods.inc records.h)
saved=$(mktemp -d)
trap 'for f in "${generated[@]}"; do cp "$saved/$f" "$f"; done; rm -rf "$saved"' EXIT
for f in "${generated[@]}"; do cp "$f" "$saved/$f"; done
python3 gen/operations.py
python3 gen/records.py >records.h
clang-format -i operations.h operations.cc records.h
differs=0
for f in "${generated[@]}"; do
  diff -u "$saved/$f" "$f" || differs=1
done
if [ "$differs" -ne 0 ]; then
  echo "gen-check: the generated API client differs from gen/*.py's output (above); regenerate and commit it" >&2
  exit 1
fi
echo "gen-check: ${generated[*]} match gen/*.py"
