// An RPC's context ends with its gRPC call: a resource blocked in Create
// sees its context cancelled when Terraform cancels the call, when the
// call's deadline passes, and when Terraform sends StopProvider, also when
// another call is already in flight; served by gRPC's synchronous server
// (the call watcher's polling) and by the plugin's asynchronous one (the
// done notice).
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"
#include "tf/plugin/async_server.h"
#include "tf/proto6/provider_service.h"
#include "tf/provider.h"
#include "tfplugin6.grpc.pb.h"

namespace tf::proto6 {
namespace {

using namespace std::chrono_literals;

// What the blocked Create saw; set once.
struct Outcome {
  std::promise<void> started;
  std::promise<bool> cancelled;  // false: it gave up waiting
};

// One Outcome for each Create, in the order they start.
struct Outcomes {
  std::atomic<int> next{0};
  Outcome calls[2];
};

class SlowResource : public Resource {
 public:
  explicit SlowResource(Outcomes* outcomes) : outcomes_(outcomes) {}
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_slow";
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("id").Computed()};
  }
  void Create(const Context& ctx, const CreateRequest&, CreateResponse&) override {
    Outcome& outcome = outcomes_->calls[outcomes_->next++];
    outcome.started.set_value();
    outcome.cancelled.set_value(ctx.WaitFor(10s));
  }
  void Read(const Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const Context&, const DeleteRequest&, DeleteResponse&) override {}

 private:
  Outcomes* outcomes_;
};

class SlowProvider : public Provider {
 public:
  explicit SlowProvider(Outcomes* outcomes) : outcomes_(outcomes) {}
  void Metadata(const Context&, ProviderMetadataResponse& resp) override { resp.type_name = "test"; }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse&) override {}
  void Configure(const Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    return {[o = outcomes_] { return std::make_unique<SlowResource>(o); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }

 private:
  Outcomes* outcomes_;
};

TEST(CallCancellationTest, EndsTheResourcesRequest) {
  struct Case {
    const char* name;
    std::function<void(grpc::ClientContext&)> before;  // on the call's context, before it starts
    std::function<void(grpc::ClientContext&, tfplugin6::Provider::Stub&)> once_started;
    bool alongside = false;  // another call is in flight (and stays so) before this one starts
  };
  const Case cases[] = {
      {"client cancels", [](grpc::ClientContext&) {},
       [](grpc::ClientContext& call, tfplugin6::Provider::Stub&) { call.TryCancel(); }},
      {"deadline passes",
       [](grpc::ClientContext& call) { call.set_deadline(std::chrono::system_clock::now() + 300ms); },
       [](grpc::ClientContext&, tfplugin6::Provider::Stub&) {}},
      {"StopProvider", [](grpc::ClientContext&) {},
       [](grpc::ClientContext&, tfplugin6::Provider::Stub& stub) {
         grpc::ClientContext stop;
         tfplugin6::StopProvider::Request req;
         tfplugin6::StopProvider::Response resp;
         EXPECT_TRUE(stub.StopProvider(&stop, req, &resp).ok());
       }},
      {"client cancels, another call in flight", [](grpc::ClientContext&) {},
       [](grpc::ClientContext& call, tfplugin6::Provider::Stub&) { call.TryCancel(); }, true},
  };
  for (const bool async : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous server" : ", synchronous server"));
      Outcomes outcomes;
      fw::Server server([&outcomes] { return std::make_unique<SlowProvider>(&outcomes); },
                        "registry.terraform.io/test/test");
      ProviderService service(server);
      std::unique_ptr<plugin::AsyncServer> async_server;
      grpc::ServerBuilder builder;
      if (async) {
        async_server = std::make_unique<plugin::AsyncServer>(service, [] {});
        async_server->AddTo(builder);
      } else {
        builder.RegisterService(&service);
      }
      std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
      ASSERT_NE(grpc_server, nullptr);
      if (async_server) async_server->Start();
      auto stub = tfplugin6::Provider::NewStub(grpc_server->InProcessChannel(grpc::ChannelArguments()));

      Type type = Type::Object({{"id", Type::String()}});
      tfplugin6::ApplyResourceChange::Request req;
      req.set_type_name("test_slow");
      req.mutable_planned_state()->set_msgpack(codec::EncodeMsgpack(Value::Unknown(type), type));
      req.mutable_config()->set_msgpack(
          codec::EncodeMsgpack(Value::Object(type, {{"id", Value::Null(Type::String())}}), type));

      grpc::ClientContext other_call;
      tfplugin6::ApplyResourceChange::Response other_resp;
      std::future<grpc::Status> other;
      if (c.alongside) {
        other =
            std::async(std::launch::async, [&] { return stub->ApplyResourceChange(&other_call, req, &other_resp); });
        ASSERT_EQ(outcomes.calls[0].started.get_future().wait_for(10s), std::future_status::ready);
      }
      Outcome& outcome = outcomes.calls[c.alongside ? 1 : 0];

      grpc::ClientContext call;
      c.before(call);
      tfplugin6::ApplyResourceChange::Response resp;
      auto done = std::async(std::launch::async, [&] { return stub->ApplyResourceChange(&call, req, &resp); });
      auto started = outcome.started.get_future();
      ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
      c.once_started(call, *stub);
      auto cancelled = outcome.cancelled.get_future();
      ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(cancelled.get());
      done.wait();
      if (other.valid()) {
        other_call.TryCancel();
        other.wait();
      }
      grpc_server->Shutdown();
      if (async_server) async_server->Stop();
    }
}

// The watcher sleeps once no call has begun for a while; a call that starts
// then must wake it, or its cancellation would go unseen. Each call is
// cancelled by the client: the first while the watcher is on its rounds,
// the second after it has gone to sleep.
class WatchedService final : public tfplugin6::Provider::Service {
 public:
  grpc::Status GetMetadata(grpc::ServerContext* call, const tfplugin6::ProviderMetadata::Request*,
                           tfplugin6::ProviderMetadata::Response*) override {
    auto scope = watcher_.Watch(call, base::Context::Background().WithCancel());
    started_.release();
    cancelled_ += scope.context().WaitFor(10s) ? 1 : 0;
    return grpc::Status::OK;
  }
  std::binary_semaphore started_{0};
  std::atomic<int> cancelled_{0};

 private:
  CallWatcher watcher_{5ms, 50ms};
};

TEST(CallCancellationTest, SeenAfterTheWatcherSlept) {
  WatchedService service;
  grpc::ServerBuilder builder;
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
  ASSERT_NE(grpc_server, nullptr);
  auto stub = tfplugin6::Provider::NewStub(grpc_server->InProcessChannel(grpc::ChannelArguments()));
  for (int i = 1; i <= 2; i++) {
    SCOPED_TRACE(i);
    grpc::ClientContext call;
    tfplugin6::ProviderMetadata::Response resp;
    auto done = std::async(std::launch::async, [&] { return stub->GetMetadata(&call, {}, &resp); });
    ASSERT_TRUE(service.started_.try_acquire_for(10s));
    call.TryCancel();
    done.wait();
    // The handler returns within 10 s either way; only a seen cancellation counts.
    for (int waited = 0; service.cancelled_ < i && waited < 1000; waited++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service.cancelled_, i);
    std::this_thread::sleep_for(200ms);  // past the linger: the watcher sleeps
  }
  grpc_server->Shutdown();
}

}  // namespace
}  // namespace tf::proto6
