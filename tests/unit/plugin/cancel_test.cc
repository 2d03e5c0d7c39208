// An RPC's context ends with its gRPC call: a resource blocked in Create
// sees its context cancelled when Terraform cancels the call, when the
// call's deadline passes, and when Terraform sends StopProvider.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"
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

class SlowResource : public Resource {
 public:
  explicit SlowResource(Outcome* outcome) : outcome_(outcome) {}
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_slow";
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("id").Computed()};
  }
  void Create(const Context& ctx, const CreateRequest&, CreateResponse&) override {
    outcome_->started.set_value();
    outcome_->cancelled.set_value(ctx.WaitFor(10s));
  }
  void Read(const Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const Context&, const DeleteRequest&, DeleteResponse&) override {}

 private:
  Outcome* outcome_;
};

class SlowProvider : public Provider {
 public:
  explicit SlowProvider(Outcome* outcome) : outcome_(outcome) {}
  void Metadata(const Context&, ProviderMetadataResponse& resp) override { resp.type_name = "test"; }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse&) override {}
  void Configure(const Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    return {[o = outcome_] { return std::make_unique<SlowResource>(o); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }

 private:
  Outcome* outcome_;
};

TEST(CallCancellationTest, EndsTheResourcesRequest) {
  struct Case {
    const char* name;
    std::function<void(grpc::ClientContext&)> before;  // on the call's context, before it starts
    std::function<void(grpc::ClientContext&, tfplugin6::Provider::Stub&)> once_started;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    fw::Server server([&outcome] { return std::make_unique<SlowProvider>(&outcome); },
                      "registry.terraform.io/test/test");
    ProviderService service(server);
    grpc::ServerBuilder builder;
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
    ASSERT_NE(grpc_server, nullptr);
    auto stub = tfplugin6::Provider::NewStub(grpc_server->InProcessChannel(grpc::ChannelArguments()));

    Type type = Type::Object({{"id", Type::String()}});
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("test_slow");
    req.mutable_planned_state()->set_msgpack(codec::EncodeMsgpack(Value::Unknown(type), type));
    req.mutable_config()->set_msgpack(
        codec::EncodeMsgpack(Value::Object(type, {{"id", Value::Null(Type::String())}}), type));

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
    grpc_server->Shutdown();
  }
}

}  // namespace
}  // namespace tf::proto6
