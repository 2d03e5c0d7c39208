#!/usr/bin/env bash
# Runs examples/quickstart against the local platform stand-in: installs the
# Debian packages that building and running need when missing, builds the
# provider and the stand-in, starts the stand-in on a free loopback port,
# applies the quickstart with the fresh provider (dev_overrides in a
# throwaway CLI config, through the end-to-end harness), which ends with its
# outputs, and stops the stand-in again. Nothing outside a temporary
# directory and the build directory is written. Colours only on a terminal.
#
#   scripts/demo.sh            (or: make demo)
#   BUILD_DIR=build JOBS=8     build directory and parallel jobs
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir="$repo/$build_dir" ;; esac
jobs=${JOBS:-8}
harness=("python3" "$repo/tests/e2e/harness")
color=()
[ -t 1 ] || color=(-no-color)

"$repo/scripts/install-deps.sh" build
if ! command -v terraform >/dev/null 2>&1; then
  echo "demo: the terraform CLI (1.11 or later) is not on PATH; install it and run again" >&2
  exit 1
fi

# A build directory of its own is configured without tests and benchmarks
# (their packages are not installed here); one configured before is kept as it is.
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build_dir" >/dev/null
else
  cmake -S "$repo" -B "$build_dir" -DKESTRELON_BUILD_TESTS=OFF -DKESTRELON_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build_dir" -j"$jobs" --target terraform-provider-kestrelon kestrelon-mock-api

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrelon-demo.XXXXXX")
cleanup() {
  "${harness[@]}" stand-in stop "$work/mock" || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("${harness[@]}" terraform-env "$work" --dev-override kestrelon/kestrelon="$build_dir")"
# A token for this run only; the stand-in accepts exactly this one.
KESTRELON_API_TOKEN=$(openssl rand -hex 24)
export KESTRELON_API_TOKEN
KESTRELON_API_URL=$("${harness[@]}" stand-in start "$work/mock" "$build_dir/tools/mock-api/kestrelon-mock-api" \
  --token "$KESTRELON_API_TOKEN")
export KESTRELON_API_URL
echo "demo: platform stand-in at $KESTRELON_API_URL"

# A throwaway TPM root for the attestation authority (the stand-in checks
# that the roots are PEM certificates).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=Demo TPM Root" \
  -keyout "$work/tpm-root.key" -out "$work/tpm-root.pem" 2>/dev/null
TF_VAR_attestor_roots_pem=$(cat "$work/tpm-root.pem")
export TF_VAR_attestor_roots_pem

# Apply a copy, so that state and lock files stay out of the repository.
mkdir "$work/quickstart"
cp "$repo"/examples/quickstart/*.tf "$work/quickstart/"
terraform -chdir="$work/quickstart" apply -auto-approve -input=false "${color[@]}"
