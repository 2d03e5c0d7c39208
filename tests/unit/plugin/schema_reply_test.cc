// GetProviderSchema answers with a reply built once: a service given the
// bytes its binary carries sends exactly those; one without builds what the
// provider's schemas make. For the same provider the two are one message.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tf/fw/server.h"
#include "tf/plugin/serve.h"
#include "tf/proto6/provider_service.h"
#include "tf/provider.h"
#include "tfplugin6.grpc.pb.h"

namespace tf::proto6 {
namespace {

// Given both to SchemaReply and to fw::Server, so the carried and the built reply describe a
// provider at the same address.
constexpr char kAddress[] = "registry.terraform.io/test/test";

// A resource with just enough behaviour for schema and metadata calls. The name of its required
// attribute comes from the constructor, so a test can pass "Bad Name" to provoke a schema error.
// The create, read, update and delete methods are empty because no test here calls them.
class ThingResource : public Resource {
 public:
  explicit ThingResource(std::string attribute) : attribute_(std::move(attribute)) {}
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    // With the provider's type name "test" this gives "test_thing", the key looked up in the
    // replies below.
    resp.type_name = req.provider_type_name + "_thing";
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.description = "A thing.";
    resp.schema.attributes = {StringAttribute("id").Computed(), StringAttribute(attribute_).Required()};
  }
  void Create(const Context&, const CreateRequest&, CreateResponse&) override {}
  void Read(const Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const Context&, const DeleteRequest&, DeleteResponse&) override {}

 private:
  std::string attribute_;
};

// Offers a single resource and passes the attribute name on to it, so one string decides whether
// the whole provider's schema is valid.
class ThingProvider : public Provider {
 public:
  explicit ThingProvider(std::string attribute) : attribute_(std::move(attribute)) {}
  void Metadata(const Context&, ProviderMetadataResponse& resp) override { resp.type_name = "test"; }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("endpoint").Optional()};
  }
  void Configure(const Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    // The lambda holds its own copy of the name instead of this, so the factory does not depend on
    // the provider staying alive.
    return {[a = attribute_] { return std::make_unique<ThingResource>(a); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }

 private:
  std::string attribute_;
};

// Captures the name by value, because callers pass temporaries that are gone before the factory
// runs.
ProviderFactory Things(const std::string& attribute) {
  return [attribute] { return std::make_unique<ThingProvider>(attribute); };
}

// Protobuf does not fix the order of map entries when serializing, and resource_schemas is a map.
// Deterministic mode sorts them by key, so equal messages built in one process can be compared as
// bytes.
std::string Deterministic(const google::protobuf::MessageLite& m) {
  std::string out;
  {
    // The inner scope matters: the coded stream hands back its unused buffer when destroyed, and
    // only then does the string have its final length.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

TEST(SchemaReplyTest, AnswersWithTheBuiltReplyOrBuildsOne) {
  // A reply no schema here would produce: one diagnostic and no resources. Getting it back shows
  // that the given bytes were sent and the schemas were not used.
  tfplugin6::GetProviderSchema::Response other;
  other.mutable_diagnostics()->Add()->set_summary("from the bytes");
  const std::string other_bytes = other.SerializeAsString();
  const std::string thing_reply = plugin::SchemaReply(Things("name"), kAddress);

  struct Case {
    const char* name;
    std::string attribute;  // of the provider's resource
    std::string reply;      // the bytes the service is given
    std::string want;       // the reply, serialized deterministically
  };
  const Case cases[] = {
      {"no bytes: built from the schemas", "name", "", thing_reply},
      {"the bytes of the same provider", "name", thing_reply, thing_reply},
      {"the bytes win over the schemas", "name", other_bytes, other_bytes},
      // A schema error travels as a diagnostic, built or carried.
      {"no bytes, invalid schema", "Bad Name", "", plugin::SchemaReply(Things("Bad Name"), kAddress)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the gRPC server because that server keeps a pointer to the service. Locals
    // are destroyed in reverse order, so both outlive it.
    fw::Server server(Things(c.attribute), kAddress);
    ProviderService service(server, c.reply);
    grpc::ServerBuilder builder;
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
    ASSERT_NE(grpc_server, nullptr);
    // The in-process channel needs no listening port, so none is added to the builder.
    auto stub = tfplugin6::Provider::NewStub(grpc_server->InProcessChannel(grpc::ChannelArguments()));

    // The second call checks that answering once does not use up or change the stored reply. A
    // ClientContext serves one call only, so each round makes its own.
    for (int call = 0; call < 2; call++) {
      grpc::ClientContext ctx;
      tfplugin6::GetProviderSchema::Response resp;
      grpc::Status s = stub->GetProviderSchema(&ctx, {}, &resp);
      ASSERT_TRUE(s.ok()) << s.error_message();
      EXPECT_EQ(Deterministic(resp), c.want) << "call " << call;
    }
    // The other calls keep their own handlers.
    grpc::ClientContext ctx;
    tfplugin6::ProviderMetadata::Response metadata;
    // Must hold in all rows, even where the schema reply is only a diagnostic: metadata comes from
    // the provider, not from the given bytes.
    ASSERT_TRUE(stub->GetMetadata(&ctx, {}, &metadata).ok());
    ASSERT_EQ(metadata.resources_size(), 1);
    EXPECT_EQ(metadata.resources(0).type_name(), "test_thing");
    grpc_server->Shutdown();
  }

  // The loop only compares bytes with bytes, so the expected reply is parsed here to show that it
  // really holds the provider's and the resource's schemas.
  tfplugin6::GetProviderSchema::Response built;
  ASSERT_TRUE(built.ParseFromString(thing_reply));
  EXPECT_EQ(built.provider().block().attributes(0).name(), "endpoint");
  EXPECT_EQ(built.resource_schemas().at("test_thing").block().description(), "A thing.");
  EXPECT_TRUE(built.server_capabilities().get_provider_schema_optional());
  tfplugin6::GetProviderSchema::Response invalid;
  ASSERT_TRUE(invalid.ParseFromString(plugin::SchemaReply(Things("Bad Name"), kAddress)));
  // Checked before index 0 is read; the invalid attribute name must give exactly one diagnostic.
  ASSERT_EQ(invalid.diagnostics_size(), 1);
  EXPECT_EQ(invalid.diagnostics(0).summary(), "Invalid Attribute/Block Name");
}

}  // namespace
}  // namespace tf::proto6
