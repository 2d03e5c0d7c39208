// API client costs: building and encoding a provisioner body, decoding a
// reply, the client's own overhead per call, loopback round trips from many
// threads, and how fast a cancelled request returns.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "apiclient/v20231101/client.h"
#include "loopback_server.h"

namespace v = kestrelon::apiclient::v20231101;

namespace {

// A provisioner with claims, X.509 options and an OIDC part, shared by the build, encode and
// decode benchmarks so that all three work on the same content. A change to any field here shifts
// their times, and body_bytes too, so older figures no longer compare.
v::Provisioner SampleProvisioner() {
  v::Provisioner p;
  p.name = "corp-oidc";
  p.type = std::string(v::kProvisionerTypeOIDC);
  // An empty value goes in first because the -> writes below need an object to land in; options
  // and x509 follow the same order.
  p.claims = v::ProvisionerClaims{};
  p.claims->min_tls_cert_duration = "5m";
  p.claims->max_tls_cert_duration = "24h";
  p.claims->default_tls_cert_duration = "8h";
  p.claims->enable_ssh_ca = true;
  p.claims->disable_renewal = false;
  p.options = v::ProvisionerOptions{};
  p.options->x509 = v::X509Options{};
  p.options->x509->template_text =
      R"({"subject": {{ toJson .Subject }}, "sans": {{ toJson .SANs }}, "keyUsage": ["digitalSignature"]})";
  p.options->x509->template_data = nlohmann::json::parse(R"({"team":"platform","tier":3,"tags":["a","b","c"]})");
  v::OidcProvisioner oidc;
  oidc.client_id = "kestrelon-0123456789abcdef";
  oidc.client_secret = "s3cr3t-value-that-is-long-enough";
  oidc.configuration_endpoint = "https://login.example.com/.well-known/openid-configuration";
  oidc.admins = std::vector<std::string>{"admin@example.com", "ops@example.com"};
  oidc.domains = std::vector<std::string>{"example.com"};
  oidc.groups = std::vector<std::string>{"eng", "sre"};
  (void)p.FromOidcProvisioner(oidc);
  return p;
}

// The sample is filled in anew on each pass, so the time covers setting its fields and parsing the
// template data as well as making the request.
void BM_BuildProvisionerRequest(benchmark::State& state) {
  for (auto _ : state) {
    v::Provisioner p = SampleProvisioner();
    auto req = v::NewPostAuthorityProvisionersRequest("https://api.example.com/api/",
                                                      "0f2e6c3a-1111-2222-3333-444455556666", {}, p);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_BuildProvisionerRequest);

void BM_EncodeProvisioner(benchmark::State& state) {
  v::Provisioner p = SampleProvisioner();
  // Lives outside the loop so the size can be reported after timing; each pass encodes the same p,
  // so the last size stands for them all.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = v::Marshal(p);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeProvisioner);

// The reply is the sample's own encoding plus an id and a creation time, made once before timing.
// Each pass then pays for both steps a reader needs: Unmarshal, and AsOidcProvisioner for the OIDC
// part.
void BM_DecodeProvisionerReply(benchmark::State& state) {
  v::Provisioner sample = SampleProvisioner();
  sample.id = "8a7d3c2b-aaaa-bbbb-cccc-ddddeeeeffff";
  sample.created_at = v::Time::Parse("2023-11-01T10:20:30.123Z").value();
  std::string reply = *v::Marshal(sample);
  for (auto _ : state) {
    // A new object per pass, so no field is left over from the previous decode.
    v::Provisioner p;
    auto st = v::Unmarshal(reply, &p);
    auto oidc = p.AsOidcProvisioner();
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(oidc);
  }
  state.counters["body_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_DecodeProvisionerReply);

// The input has keys out of alphabetical order at two levels (z before a), nested arrays, a
// fraction, and the characters <, & and > inside a string.
void BM_CanonicalizeJSON(benchmark::State& state) {
  const std::string text =
      R"({"hostname":"db-01","labels":{"env":"prod","zone":"eu-1"},"ports":[5432,9187],"ratio":0.25,)"
      R"("owner":"<ops&sre>","nested":{"z":[1,2,{"b":true,"a":null}],"a":"x"}})";
  for (auto _ : state) {
    auto out = v::CanonicalizeJSON(text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CanonicalizeJSON);

// The client's own work per call (build, editors, hand-off) without a network.
void BM_ClientCallNoNetwork(benchmark::State& state) {
  // Answers at once with a bare 200 and no body, so what remains in the timing is the client's
  // work around the transport.
  struct Nop : v::HttpRequestDoer {
    base::Result<v::Response> Do(const base::Context&, const v::Request&) override {
      v::Response r;
      r.status_code = 200;
      return r;
    }
  };
  auto client = *v::NewClient(
      "https://api.example.com/api",
      {v::WithHTTPClient(std::make_shared<Nop>()), v::WithRequestEditorFn([](const base::Context&, v::Request& r) {
         r.header.Set("X-Kestrelon-Api-Version", "2023-11-01");
         r.header.Set("Authorization", "Bearer token");
         return base::Status::Ok();
       })});
  auto ctx = base::Context::Background();
  for (auto _ : state) {
    auto resp = client->GetCollection(ctx, "devices", {});
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_ClientCallNoNetwork);

// Full calls to a loopback server: 10 threads x 100 iterations = 1,000 requests.
// Connections are opened before timing starts (the test server's accept
// backlog is small, so a burst of first connects waits for SYN retries).
struct Loopback {
  v::test_support::LoopbackServer server;
  std::shared_ptr<v::Client> client;
  Loopback() {
    server.set_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"slug":"devices","displayName":"Devices","instanceCount":3})", "application/json");
    });
    client = *v::NewClient(server.url("/api"));
    std::vector<std::thread> warm;
    // Ten threads match the largest thread count registered for BM_LoopbackGet; raise the two
    // together. With 5 calls each, 50 requests are done before any timing.
    for (int t = 0; t < 10; ++t) {
      warm.emplace_back([this] {
        for (int i = 0; i < 5; ++i) (void)client->GetCollection(base::Context::Background(), "devices", {});
      });
    }
    // The threads use this object's client, so they must end before the constructor returns; it
    // also keeps warm-up traffic out of the timed loops.
    for (auto& t : warm) t.join();
  }
};
// Initialisation of a local static runs once even when ten benchmark threads arrive together: one
// builds the server, the others wait. The object is never deleted, so no server teardown runs at
// exit.
Loopback& SharedLoopback() {
  static Loopback* l = new Loopback();
  return *l;
}

void BM_LoopbackGet(benchmark::State& state) {
  auto& l = SharedLoopback();
  auto ctx = base::Context::Background();
  // Local to each benchmark thread, so counting needs no lock.
  int failures = 0;
  for (auto _ : state) {
    auto resp = l.client->GetCollection(ctx, "devices", {});
    if (!resp.ok() || resp->status_code != 200) ++failures;
  }
  // kAvgThreads divides the sum over threads by their number: ten threads with 2 failures each
  // report 2, not 20.
  state.counters["failures"] = benchmark::Counter(failures, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}
// Both registrations make 1,000 requests, as the iteration count is per thread. Wall time is used
// because a caller mostly waits for the server, which CPU time would miss.
BENCHMARK(BM_LoopbackGet)->Threads(1)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_LoopbackGet)->Threads(10)->Iterations(100)->UseRealTime();

// The same round trips with a bare, reused libcurl easy handle on one thread,
// to tell the client's overhead from the round trip itself.
void BM_LoopbackGetBareCurl(benchmark::State& state) {
  auto& l = SharedLoopback();
  std::string url = l.server.url("/api/collections/devices");
  CURL* e = curl_easy_init();
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning s * n reports the whole block as consumed; any other count would make libcurl
  // fail the transfer.
  auto sink = +[](char*, size_t s, size_t n, void*) { return s * n; };
  for (auto _ : state) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    benchmark::DoNotOptimize(curl_easy_perform(e));
  }
  curl_easy_cleanup(e);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackGetBareCurl)->Threads(1)->Iterations(1000)->UseRealTime();

// Time from Cancel() to the call's return while the server holds the request.
void BM_CancelLatency(benchmark::State& state) {
  v::test_support::LoopbackServer server;
  std::atomic<bool> release{false};
  server.set_handler([&](const httplib::Request&, httplib::Response& res) {
    // The hold ends after 300 waits of 10 ms, about 3 s, so a call that is not cancelled still
    // gets its late reply and is reported as an error below.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  auto client = *v::NewClient(server.url());
  for (auto _ : state) {
    release = false;
    // The canceller waits for seen() to fill, so a request left from the last pass would make it
    // cancel too early.
    server.clear();
    auto ctx = base::Context::Background().WithCancel();
    // Written by the canceller and read only after join(), which orders the two accesses.
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      while (server.seen().empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancelled_at = std::chrono::steady_clock::now();
      ctx.Cancel();
    });
    auto resp = client->GetAuthorities(ctx, {});
    // Taken before join(), so waiting for the canceller to end is not counted.
    auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    release = true;
    state.SetIterationTime(std::chrono::duration<double>(returned_at - cancelled_at).count());
    if (resp.ok()) state.SkipWithError("request was not cancelled");
  }
}
BENCHMARK(BM_CancelLatency)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
