/*
 * Times component description lookups beside the work of obtaining the API document itself.
 * Lookups are reported in microseconds, singly and as a whole provisioner schema, and document
 * work in milliseconds. Decoding and loading are timed apart: one benchmark produces the
 * document's bytes, another turns such bytes into a loaded document.
 */
#include <benchmark/benchmark.h>

#include "apiclient/v20231101/spec.h"
#include "provider/descriptions/describe.h"

namespace v = kestrelon::apiclient::v20231101;
namespace u = kestrelon::provider::descriptions;

// One lookup, as a resource Schema call makes it (after the first one).
static void BM_Describe(benchmark::State& state, const char* component) {
  for (auto _ : state) {
    auto d = u::Describe(component);
    benchmark::DoNotOptimize(d);
  }
}
// The middle argument only labels the case in the report; the string is what reaches BM_Describe.
BENCHMARK_CAPTURE(BM_Describe, collection, "collection")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Describe, provisioner, "provisioner")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Describe, x509Issuer, "x509Issuer")->Unit(benchmark::kMicrosecond);

// The full provisioner schema: thirteen lookups.
static void BM_DescribeProvisionerSchema(benchmark::State& state) {
  const char* components[] = {"provisioner",     "provisionerOptions", "x509Options",
                              "sshOptions",      "provisionerClaims",  "jwkProvisioner",
                              "oidcProvisioner", "acmeProvisioner",    "acmeAttestationProvisioner",
                              "x5cProvisioner",  "awsProvisioner",     "gcpProvisioner",
                              "azureProvisioner"};
  // One iteration is all thirteen lookups, so divide before comparing with BM_Describe: 26 us here
  // means 2 us each.
  for (auto _ : state) {
    for (const char* c : components) benchmark::DoNotOptimize(u::Describe(c));
  }
}
BENCHMARK(BM_DescribeProvisionerSchema)->Unit(benchmark::kMicrosecond);

// A caller's own copy of the loaded document.
static void BM_GetSwagger(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(v::GetSwagger());
}
BENCHMARK(BM_GetSwagger)->Unit(benchmark::kMillisecond);

// The one-time work: base64 and gzip decoding, then parsing and resolving.
static void BM_DecodeSpec(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(v::DecodeSpec());
}
BENCHMARK(BM_DecodeSpec)->Unit(benchmark::kMillisecond);

// The bytes are decoded once, before the loop, so the figure holds loading alone.
static void BM_LoadSwaggerFromData(benchmark::State& state) {
  const std::string bytes = v::DecodeSpec().value();
  for (auto _ : state) benchmark::DoNotOptimize(v::LoadSwaggerFromData(bytes));
}
BENCHMARK(BM_LoadSwaggerFromData)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
