#!/usr/bin/env bash
# terraform apply of N test-provider resources against N terraform_data
# resources (built into Terraform, no plugin process): wall time and ratio.
# Also fails if a plain plan logs "plugin failed to exit gracefully".
#   bench/plugin/apply_bench.sh <dir with terraform-provider-tftest> [N] [runs]
set -euo pipefail
providers=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
n=${2:-100}
runs=${3:-3}
command -v terraform >/dev/null || { echo "terraform not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
eval "$(python3 "$repo/tests/e2e/harness" terraform-env "$root" --dev-override kestrelon/tftest="$providers")"

mkdir -p "$root/tftest" "$root/data"
cat > "$root/tftest/main.tf" <<EOT
terraform {
  required_providers {
    tftest = { source = "kestrelon/tftest" }
  }
}
resource "tftest_tag" "r" {
  count = $n
  key   = "k\${count.index}"
  value = "v"
}
EOT
cat > "$root/data/main.tf" <<EOT
resource "terraform_data" "r" {
  count = $n
  input = "v\${count.index}"
}
EOT
( cd "$root/data" && terraform init -input=false >/dev/null )

# Median wall time in seconds of `terraform apply` from an empty state.
median_apply() {
  local dir=$1 times=()
  for _ in $(seq "$runs"); do
    rm -f "$dir"/terraform.tfstate* "$root/store.json"
    local t0 t1
    t0=$(date +%s.%N)
    ( cd "$dir" && TFTEST_STORE=$root/store.json terraform apply -auto-approve -input=false >/dev/null )
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

plugin=$(median_apply "$root/tftest")
builtin=$(median_apply "$root/data")
echo "apply of $n tftest_tag:      ${plugin}s (median of $runs)"
echo "apply of $n terraform_data:  ${builtin}s (median of $runs)"
echo "ratio:                        $(awk -v a="$plugin" -v b="$builtin" 'BEGIN { printf "%.2f", a / b }')"

( cd "$root/tftest" && TFTEST_STORE=$root/store.json TF_LOG=debug TF_LOG_PATH=$root/plan.log terraform plan >/dev/null )
if grep -q "failed to exit gracefully" "$root/plan.log"; then
  echo "FAIL: plain plan logged 'plugin failed to exit gracefully'"
  exit 1
fi
echo "plain plan: no 'plugin failed to exit gracefully' in the log"
