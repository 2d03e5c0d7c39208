#!/usr/bin/env bash
# Regenerates the API client from src/apiclient/v20231101/gen/*.py and fails
# when the result differs from what is committed (an edited output, or a
# generator changed without its output).
set -euo pipefail
cd "$(dirname "$0")/../src/apiclient/v20231101"
generated=(operations.h operations.cc client_methods.inc records.h)
python3 gen/operations.py
python3 gen/records.py >records.h
clang-format -i operations.h operations.cc records.h
if ! git diff --exit-code -- "${generated[@]}"; then
  echo "gen-check: the generated API client differs from gen/*.py's output (above); regenerate and commit it" >&2
  exit 1
fi
echo "gen-check: ${generated[*]} match gen/*.py"
