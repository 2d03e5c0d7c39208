// The asynchronous plugin server: a call that blocks runs beside the cheap
// ones, streams stay open without counting as work, unknown methods are
// UNIMPLEMENTED, and a full shutdown ends streams and cancels what runs.
#include "tf/plugin/async_server.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"
#include "tf/proto6/provider_service.h"
#include "tf/provider.h"
#include "tfplugin6.grpc.pb.h"

namespace tf::plugin {
namespace {

using namespace std::chrono_literals;

// Create holds its call until the test opens the gate (or the call's
// context is cancelled), so that calls can be made while it runs.
struct Gate {
  // Each Create releases this once on entry, so a test that acquires it n times knows that n
  // creates have started.
  std::counting_semaphore<8> started{0};
  std::promise<void> open;
  // Must stay below open, since members are initialized in order and this one takes its future
  // from it. A shared future lets several creates wait on the same gate.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> cancelled{0};
  std::once_flag once;
  // A second set_value on a promise throws, and the gate may be opened by the test and again by
  // TearDown; call_once makes the repeat harmless.
  void Open() {
    std::call_once(once, [this] { open.set_value(); });
  }
};

class GatedResource : public Resource {
 public:
  explicit GatedResource(Gate* gate) : gate_(gate) {}
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_gated";
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("id").Computed()};
  }
  // Reports its start, then checks the gate and the context in turn, so it notices a cancellation
  // within about 5 ms. Only the cancelled way out is counted, which lets a test tell how the call
  // ended.
  void Create(const Context& ctx, const CreateRequest&, CreateResponse&) override {
    gate_->started.release();
    while (gate_->opened.wait_for(5ms) != std::future_status::ready) {
      if (ctx.Cancelled()) {
        ++gate_->cancelled;
        return;
      }
    }
  }
  void Read(const Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const Context&, const DeleteRequest&, DeleteResponse&) override {}

 private:
  Gate* gate_;
};

class GatedProvider : public Provider {
 public:
  explicit GatedProvider(Gate* gate) : gate_(gate) {}
  void Metadata(const Context&, ProviderMetadataResponse& resp) override { resp.type_name = "test"; }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse&) override {}
  void Configure(const Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    // The factory captures a copy of the Gate pointer and not this, so it does not depend on the
    // provider object staying alive. The Gate itself must outlive the resources.
    return {[g = gate_] { return std::make_unique<GatedResource>(g); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }

 private:
  Gate* gate_;
};

// Builds a request that ends in GatedResource::Create: prior state is left unset, the planned
// state is unknown and the config has a null id, as fits an attribute that is computed. The type
// name is the provider's "test" joined to "_gated".
tfplugin6::ApplyResourceChange::Request CreateRequest() {
  Type type = Type::Object({{"id", Type::String()}});
  tfplugin6::ApplyResourceChange::Request req;
  req.set_type_name("test_gated");
  req.mutable_planned_state()->set_msgpack(codec::EncodeMsgpack(Value::Unknown(type), type));
  req.mutable_config()->set_msgpack(
      codec::EncodeMsgpack(Value::Object(type, {{"id", Value::Null(Type::String())}}), type));
  return req;
}

// Bounds a call to 10 s, so a server that hangs makes the test fail instead of blocking it for
// good.
void Deadline(grpc::ClientContext& ctx) { ctx.set_deadline(std::chrono::system_clock::now() + 10s); }

class AsyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback only counts, so a Shutdown RPC leaves the server running and the test can go on
    // using it.
    services_ = std::make_unique<AsyncServer>(provider_, [this] { ++shutdowns_; });
    grpc::ServerBuilder builder;
    // The services have to be added before the server is built, and Start comes after it, once
    // there is a running server to take calls from.
    services_->AddTo(builder);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    services_->Start();
    channel_ = server_->InProcessChannel(grpc::ChannelArguments());
  }
  void TearDown() override {
    // The gate opens first because Shutdown without a deadline waits for running calls, and a
    // create still blocked would hold it up. After the shutdown test the next two steps run a
    // second time.
    gate_.Open();
    server_->Shutdown();
    services_->Stop();
  }

  // Members are destroyed in reverse order, so the gate outlives the server, the services and the
  // framework whose resources point to it.
  Gate gate_;
  fw::Server framework_{[this] { return std::make_unique<GatedProvider>(&gate_); }, "registry.terraform.io/test/test"};
  proto6::ProviderService provider_{framework_};
  std::atomic<int> shutdowns_{0};
  std::unique_ptr<AsyncServer> services_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Two creates blocked at once (each on a worker of its own) hold up none of
// the calls answered in place, nor the health check, nor Shutdown; the
// creates count as work in flight until they answer.
TEST_F(AsyncServerTest, BlockedCallsHoldUpNoOther) {
  auto stub = tfplugin6::Provider::NewStub(channel_);
  const auto req = CreateRequest();
  std::future<grpc::Status> creates[2];
  grpc::ClientContext create_ctx[2];
  tfplugin6::ApplyResourceChange::Response create_resp[2];
  for (int i = 0; i < 2; i++) {
    Deadline(create_ctx[i]);
    // i is captured by value because the loop changes it while the thread runs; the arrays are
    // captured by reference and have a slot for each call.
    creates[i] = std::async(std::launch::async,
                            [&, i] { return stub->ApplyResourceChange(&create_ctx[i], req, &create_resp[i]); });
  }
  ASSERT_TRUE(gate_.started.try_acquire_for(10s));
  // Neither create can return before the gate opens, so a second start means both are inside at
  // once. If calls ran one at a time, the count would stay at one and this would time out.
  ASSERT_TRUE(gate_.started.try_acquire_for(10s)) << "the second create waits for the first";

  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::ProviderMetadata::Response resp;
    ASSERT_TRUE(stub->GetMetadata(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.resources_size(), 1);
    EXPECT_EQ(resp.resources(0).type_name(), "test_gated");
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::GetProviderSchema::Response resp;
    ASSERT_TRUE(stub->GetProviderSchema(&ctx, {}, &resp).ok());
    EXPECT_EQ(resp.resource_schemas().count("test_gated"), 1U);
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    ::grpc::health::v1::HealthCheckResponse resp;
    ::grpc::health::v1::HealthCheckRequest req;
    req.set_service("plugin");
    ASSERT_TRUE(::grpc::health::v1::Health::NewStub(channel_)->Check(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.status(), ::grpc::health::v1::HealthCheckResponse::SERVING);
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    ::plugin::Empty empty;
    ASSERT_TRUE(::plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, empty, &empty).ok());
    EXPECT_EQ(shutdowns_, 1);
  }
  // The wait has to run out for the check to pass, so it is kept short.
  EXPECT_FALSE(services_->WaitIdle(std::chrono::steady_clock::now() + 50ms)) << "two creates are running";

  gate_.Open();
  // get() waits for each reply, so both creates have answered before the idle check below.
  for (auto& c : creates) {
    grpc::Status s = c.get();
    EXPECT_TRUE(s.ok()) << s.error_message();
  }
  // Zero here means both creates ended through the gate and not through a cancelled context.
  EXPECT_EQ(gate_.cancelled, 0);
  EXPECT_TRUE(services_->WaitIdle(std::chrono::steady_clock::now() + 10s));
}

// The stdio and health streams stay open (Watch after one SERVING) and are
// not work to wait for; a method no service has is UNIMPLEMENTED.
TEST_F(AsyncServerTest, StreamsStayOpenUnknownMethodsAreUnimplemented) {
  // The stream contexts get no deadline, since one would end the streams by itself and spoil the
  // check that they stay open.
  grpc::ClientContext stdio_ctx;
  auto stdio = ::plugin::GRPCStdio::NewStub(channel_)->StreamStdio(&stdio_ctx, google::protobuf::Empty());
  grpc::ClientContext watch_ctx;
  ::grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  auto watch = ::grpc::health::v1::Health::NewStub(channel_)->Watch(&watch_ctx, req);
  ::grpc::health::v1::HealthCheckResponse status;
  ASSERT_TRUE(watch->Read(&status));
  EXPECT_EQ(status.status(), ::grpc::health::v1::HealthCheckResponse::SERVING);

  // Covers an unknown method of a known service, an unknown service, and a real method as a
  // control: its OK shows that the generic stub's request is well formed.
  const struct {
    const char* method;
    grpc::StatusCode code;
  } cases[] = {
      {"/tfplugin6.Provider/NoSuchCall", grpc::StatusCode::UNIMPLEMENTED},
      {"/no.Such/Service", grpc::StatusCode::UNIMPLEMENTED},
      {"/tfplugin6.Provider/GetMetadata", grpc::StatusCode::OK},
  };
  grpc::GenericStub generic(channel_);
  for (const auto& c : cases) {
    grpc::ClientContext ctx;
    Deadline(ctx);
    // A protobuf message with no fields set serializes to zero bytes, so one empty slice is a
    // valid GetMetadata request.
    grpc::Slice nothing{std::string()};
    grpc::ByteBuffer empty_request(&nothing, 1);
    grpc::ByteBuffer reply;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&ctx, c.method, grpc::StubOptions(), &empty_request, &reply,
                      [&done](grpc::Status s) { done.set_value(std::move(s)); });
    // get() blocks until the callback has run, which keeps ctx, reply and done alive for as long
    // as the call needs them.
    EXPECT_EQ(done.get_future().get().error_code(), c.code) << c.method;
  }

  EXPECT_TRUE(services_->WaitIdle(std::chrono::steady_clock::now() + 10s)) << "open streams are not calls";
  // Neither stream ends until its client goes away.
  ::plugin::StdioData data;
  // Read blocks while a stream is open and silent, so each runs on its own thread and a timeout is
  // the expected result. The second wait can be 1 ms because that read has already had the first
  // one's 100 ms.
  std::future<bool> stdio_more = std::async(std::launch::async, [&] { return stdio->Read(&data); });
  std::future<bool> watch_more = std::async(std::launch::async, [&] { return watch->Read(&status); });
  EXPECT_EQ(stdio_more.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(watch_more.wait_for(1ms), std::future_status::timeout);
  // Cancelling makes the pending reads return false; without it the get() calls below would not
  // finish.
  stdio_ctx.TryCancel();
  watch_ctx.TryCancel();
  EXPECT_FALSE(stdio_more.get());
  EXPECT_FALSE(watch_more.get());
}

// The server's shutdown, with a stream open and a create blocked, ends
// the stream and cancels the create's context; the poller then stops.
TEST_F(AsyncServerTest, ShutdownEndsStreamsAndCancelsWhatRuns) {
  grpc::ClientContext stdio_ctx;
  auto stdio = ::plugin::GRPCStdio::NewStub(channel_)->StreamStdio(&stdio_ctx, google::protobuf::Empty());
  auto stub = tfplugin6::Provider::NewStub(channel_);
  const auto req = CreateRequest();
  grpc::ClientContext create_ctx;
  tfplugin6::ApplyResourceChange::Response create_resp;
  auto create =
      std::async(std::launch::async, [&] { return stub->ApplyResourceChange(&create_ctx, req, &create_resp); });
  // Makes sure the create is already running, so the shutdown meets a call in progress and not one
  // yet to start.
  ASSERT_TRUE(gate_.started.try_acquire_for(10s));

  // A deadline of now makes gRPC cancel the remaining calls at once. Without one it would wait for
  // the create, whose gate opens only in TearDown.
  server_->Shutdown(std::chrono::system_clock::now());
  services_->Stop();
  EXPECT_EQ(gate_.cancelled, 1);
  EXPECT_FALSE(create.get().ok());
  ::plugin::StdioData data;
  // The client did not cancel this stream, so the end of it comes from the server's side.
  EXPECT_FALSE(stdio->Read(&data));
}

}  // namespace
}  // namespace tf::plugin
