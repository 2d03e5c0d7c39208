#!/usr/bin/env bash
# Proves the one-command install as a new user meets it: in a fresh HOME with
# no CLI configuration, `make install`, then `terraform init` in a copy of
# examples/quickstart (no version pin) finds the provider in the local
# filesystem mirror, and `terraform apply` and destroy work against the
# platform stand-in (started and stopped through the end-to-end harness,
# tests/e2e/harness). Usage: scripts/install_check.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build}")
harness=("python3" "$top/tests/e2e/harness")
home=$(mktemp -d)
cleanup() {
  "${harness[@]}" stand-in stop "$home/mock" || true
  rm -rf "$home"
}
trap cleanup EXIT
clean_env=(env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 CHECKPOINT_DISABLE=1)

"${clean_env[@]}" make -C "$top" install BUILD_DIR="$build" | tail -n 1
find "$home/.terraform.d" -type f -printf '%P %s bytes\n'

api_url=$("${harness[@]}" stand-in start "$home/mock" "$build/tools/mock-api/kestrelon-mock-api" --token install-check)

cp -r "$top/examples/quickstart" "$home/quickstart"
cd "$home/quickstart"
run() { "${clean_env[@]}" KESTRELON_API_URL="$api_url" KESTRELON_API_TOKEN=install-check terraform "$@"; }
run init -input=false -no-color | grep -E "Installing|Installed|initialized"
roots=$(cat "$top/examples/resources/kestrelon_attestation_authority/tpm-roots.pem")
run apply -auto-approve -no-color -var "attestor_roots_pem=$roots" | grep -E "^Apply complete|authority_domain"
run apply -destroy -auto-approve -no-color -var "attestor_roots_pem=$roots" | grep -E "^(Apply|Destroy) complete"
echo "install_check: ok"
