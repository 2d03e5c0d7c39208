#!/usr/bin/env bash
# One run of the process and end-to-end benchmarks for terraform_data, the
# minimal Go provider (bench/go-minimal) and this provider, development build
# and (BENCH_RELEASE=<binary>) release binary, taking turns:
#   plugin_bench   handshake, first GetProviderSchema, schema-only process and
#                  its RSS (repetitions randomly interleaved across binaries)
#   startup_trace  the schema-only process in Terraform's trace log
#   lifecycle      apply, plan and destroy of 10 and 100, next to terraform_data
#   cpu            plugin CPU per extra resource (N 100 -> 500), largest RSS
# Figures only, nothing is checked.
#   bench/go-minimal/same_run.sh <build dir> <go provider> [rounds]
set -euo pipefail
build=$1 go=$2 rounds=${3:-5}
here="$(cd "$(dirname "$0")" && pwd)"
dev=$build/terraform-provider-kestrelon
mock=$build/tools/mock-api/kestrelon-mock-api
wrapper=$build/bench/e2e/resources_e2e_bench
release=${BENCH_RELEASE:-}
if [ -n "$release" ] && [ ! -x "$release" ]; then
  echo "same_run: BENCH_RELEASE=$release is not an executable" >&2
  exit 2
fi
echo "== machine: $(nproc) CPUs usable ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), $(free -g | awk '/Mem:/{print $2}') GiB"
echo "== date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$here" rev-parse --short HEAD)"
echo "== load: $(uptime)"
echo "== binaries: go=$go dev=$dev${release:+ release=$release}"
extra=go=$go${release:+,release=$release}
filter='^(StartToHandshake|FirstGetProviderSchema|SchemaOnlyProcess|IdleRSS)/(kestrelon|go|release)(/|$)'
echo "== plugin_bench"
PLUGIN_BENCH_BINARY=$extra "$build/bench/plugin/plugin_bench" --benchmark_filter="$filter" \
  --benchmark_enable_random_interleaving=true
echo "== startup_trace.py"
python3 "$here/../plugin/startup_trace.py" "$mock" go="$go" dev="$dev" ${release:+release="$release"} \
  --rounds "$rounds"
echo "== lifecycle_bench.py"
python3 "$here/../e2e/lifecycle_bench.py" "$dev" "$mock" "$wrapper" --sizes 10,100 --rounds "$rounds" \
  --also go="$go" ${release:+--also release="$release"}
echo "== cpu_per_resource.py"
python3 "$here/../plugin/cpu_per_resource.py" "$mock" "$wrapper" go="$go" dev="$dev" \
  ${release:+release="$release"} --sizes 100,500 --rounds "$rounds"
echo "== load at end: $(uptime)"
