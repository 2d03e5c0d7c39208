// Codec and plan costs for resource-sized values.
#include <benchmark/benchmark.h>

#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"

namespace {

// A mid-size resource schema: 24 top-level attributes, two nested objects,
// sets of strings, defaults and both plan modifiers.
tf::Schema MidSchema() {
  // Names and kinds here must agree with the values Object() fills in, because every benchmark
  // pairs the two. The top-level count is id and name, ten opt_, four comp_ and eight more: 2 + 10
  // + 4 + 8 = 24.
  tf::Schema s;
  s.attributes.push_back(tf::StringAttribute("id").Computed().UseStateForUnknown());
  s.attributes.push_back(tf::StringAttribute("name").Required().RequiresReplace());
  for (int i = 0; i < 10; i++) s.attributes.push_back(tf::StringAttribute("opt_" + std::to_string(i)).Optional());
  for (int i = 0; i < 4; i++) s.attributes.push_back(tf::StringAttribute("comp_" + std::to_string(i)).Computed());
  // Optional lets a configuration set the value, while Computed lets the provider supply the
  // default when it does not.
  s.attributes.push_back(tf::BoolAttribute("enabled").Optional().Computed().DefaultBool(false));
  s.attributes.push_back(tf::Int64Attribute("bits").Optional());
  s.attributes.push_back(tf::SetAttribute("sans").Optional());
  s.attributes.push_back(tf::SetAttribute("tags").Optional().Computed());
  s.attributes.push_back(tf::StringAttribute("pem").Computed().UseStateForUnknown());
  s.attributes.push_back(tf::SingleNestedAttribute(
                             "x509", {tf::StringAttribute("template").Optional(), tf::Int64Attribute("days").Optional(),
                                      tf::StringAttribute("serial").Computed()})
                             .Optional());
  s.attributes.push_back(
      tf::SingleNestedAttribute("claims", {tf::StringAttribute("min").Optional(), tf::StringAttribute("max").Optional(),
                                           tf::BoolAttribute("renew").Optional().Computed().DefaultBool(true)})
          .Optional());
  s.attributes.push_back(tf::StringAttribute("created_at").Computed().UseStateForUnknown());
  return s;
}

// Builds a value for the type of `s` with every attribute of MidSchema() known, so no null or
// unknown shortens the work. `changed` alters only "name", the attribute marked RequiresReplace,
// so a prior and a proposed object built from the two settings differ in exactly one place.
tf::Value Object(const tf::Schema& s, bool changed) {
  tf::Type t = s.ObjectType();
  std::map<std::string, tf::Value> a;
  a["id"] = tf::Value::String("0b7b3f3e-6f4c-4d7e-9a59-0d2c7c9d8e11");
  a["name"] = tf::Value::String(changed ? "renamed" : "web-authority");
  // The loop bounds repeat those of MidSchema(): opt_0 to opt_9 here, comp_0 to comp_3 below.
  for (int i = 0; i < 10; i++) a["opt_" + std::to_string(i)] = tf::Value::String("value number " + std::to_string(i));
  for (int i = 0; i < 4; i++) a["comp_" + std::to_string(i)] = tf::Value::String("computed " + std::to_string(i));
  a["enabled"] = tf::Value::Bool(false);
  a["bits"] = tf::Value::Int64(2048);
  std::vector<tf::Value> sans;
  for (int i = 0; i < 10; i++) sans.push_back(tf::Value::String("host" + std::to_string(i) + ".example.com"));
  a["sans"] = tf::Value::Set(tf::Type::String(), sans);
  a["tags"] = tf::Value::Set(tf::Type::String(), {tf::Value::String("prod"), tf::Value::String("eu")});
  // The largest single value: 28 bytes of header line, 1800 of filler and 27 of footer make 1855,
  // so bulk string copying has a visible share in the byte rates.
  a["pem"] =
      tf::Value::String("-----BEGIN CERTIFICATE-----\n" + std::string(1800, 'A') + "\n-----END CERTIFICATE-----\n");
  // The nested type is looked up in the schema's own type instead of being written out again, so
  // the key must name a nested attribute of MidSchema().
  a["x509"] = tf::Value::Object(*t.Attribute("x509"), {{"template", tf::Value::String("{}")},
                                                       {"days", tf::Value::Int64(90)},
                                                       {"serial", tf::Value::String("0A:0B:0C")}});
  a["claims"] = tf::Value::Object(
      *t.Attribute("claims"),
      {{"min", tf::Value::String("5m")}, {"max", tf::Value::String("24h")}, {"renew", tf::Value::Bool(true)}});
  a["created_at"] = tf::Value::String("2026-12-22T13:14:23Z");
  return tf::Value::Object(t, std::move(a));
}

// Encodes once before the loop, so that only decoding is timed and each pass reads the same bytes.
void BM_MsgpackDecodeResource(benchmark::State& state) {
  tf::Schema s = MidSchema();
  tf::Type t = s.ObjectType();
  std::string bytes = tf::codec::EncodeMsgpack(Object(s, false), t);
  for (auto _ : state) {
    auto v = tf::codec::DecodeMsgpack(bytes, t);
    // Keeps the optimizer from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(v);
  }
  // Total bytes are iterations times the encoded size, which the library reports as throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackDecodeResource);

// The reverse of the decode benchmark: the value is built once, and each pass pays for a fresh
// output string, including its allocation and release.
void BM_MsgpackEncodeResource(benchmark::State& state) {
  tf::Schema s = MidSchema();
  tf::Type t = s.ObjectType();
  tf::Value v = Object(s, false);
  // Outlives the loop because `bytes` does not. Every pass encodes the same value, so the last
  // size stands for all of them.
  size_t n = 0;
  for (auto _ : state) {
    std::string bytes = tf::codec::EncodeMsgpack(v, t);
    n = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MsgpackEncodeResource);

// Supplies just a type name and a schema. The create, read, update and delete bodies are empty
// because the benchmark only asks for plans.
class BenchResource : public tf::Resource {
 public:
  void Metadata(const tf::Context&, const tf::MetadataRequest&, tf::MetadataResponse& r) override {
    // Must equal the type name that BM_PlanUpdateMidSchema passes to PlanResourceChange.
    r.type_name = "bench_thing";
  }
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse& r) override { r.schema = MidSchema(); }
  void Create(const tf::Context&, const tf::CreateRequest&, tf::CreateResponse&) override {}
  void Read(const tf::Context&, const tf::ReadRequest&, tf::ReadResponse&) override {}
  void Update(const tf::Context&, const tf::UpdateRequest&, tf::UpdateResponse&) override {}
  void Delete(const tf::Context&, const tf::DeleteRequest&, tf::DeleteResponse&) override {}
};

// The smallest provider that can offer BenchResource: its own schema stays empty, and Configure
// does nothing.
class BenchProvider : public tf::Provider {
 public:
  void Metadata(const tf::Context&, tf::ProviderMetadataResponse& r) override { r.type_name = "bench"; }
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse&) override {}
  void Configure(const tf::Context&, const tf::ProviderConfigureRequest&, tf::ProviderConfigureResponse&) override {}
  std::vector<tf::ResourceFactory> Resources() override {
    // Hands out a factory instead of an instance, so the server decides when a resource is made.
    return {[] { return std::make_unique<BenchResource>(); }};
  }
  std::vector<tf::DataSourceFactory> DataSources() override { return {}; }
};

// One PlanResourceChange of an update that changes one attribute: decode
// three objects, defaults, marking, modifiers, encode.
void BM_PlanUpdateMidSchema(benchmark::State& state) {
  // Server, schema and encoded inputs are prepared outside the loop, so their cost is not timed.
  tf::fw::Server server([] { return std::make_unique<BenchProvider>(); }, "registry.terraform.io/example/bench");
  tf::Schema s = MidSchema();
  tf::Type t = s.ObjectType();
  // The prior state says "web-authority" and the proposed one "renamed"; all else is equal. Both
  // are passed encoded, which puts decoding inside the measured call.
  tf::fw::DynamicValue prior{tf::codec::EncodeMsgpack(Object(s, false), t), ""};
  tf::fw::DynamicValue proposed{tf::codec::EncodeMsgpack(Object(s, true), t), ""};
  tf::fw::DynamicValue config = proposed;
  // One context serves all iterations, so making it is not part of the measured time.
  base::Context ctx = server.NewRPCContext();
  for (auto _ : state) {
    auto r = server.PlanResourceChange(ctx, "bench_thing", prior, proposed, config, "");
    // Error diagnostics mark the benchmark as failed, so a rejected plan cannot pass for a quick
    // one.
    if (r.diagnostics.HasError()) state.SkipWithError("plan failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PlanUpdateMidSchema);

}  // namespace

BENCHMARK_MAIN();
