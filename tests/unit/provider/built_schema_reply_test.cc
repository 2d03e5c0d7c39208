// The reply the binary carries is the one its provider code makes: a stale
// or unstable copy would show Terraform schemas the code no longer has.
#include <gtest/gtest.h>

#include <string>

#include "provider/provider.h"
#include "schema_reply.h"
#include "tf/plugin/serve.h"
#include "tfplugin6.pb.h"

namespace kestrelon {
namespace {

TEST(BuiltSchemaReplyTest, IsWhatTheProviderMakes) {
  const std::string made = tf::plugin::SchemaReply(provider::New("test"), std::string(kProviderAddress));
  // Not EXPECT_EQ: the reply is some 50 KB of bytes.
  EXPECT_TRUE(BuiltSchemaReply() == made) << "built " << BuiltSchemaReply().size() << " bytes, made " << made.size();

  tfplugin6::GetProviderSchema::Response reply;
  ASSERT_TRUE(reply.ParseFromArray(BuiltSchemaReply().data(), static_cast<int>(BuiltSchemaReply().size())));
  EXPECT_EQ(reply.diagnostics_size(), 0);
  EXPECT_TRUE(reply.has_provider());
  EXPECT_EQ(reply.resource_schemas().count("kestrelon_collection"), 1u);
  EXPECT_EQ(reply.data_source_schemas().count("kestrelon_collection"), 1u);
}

}  // namespace
}  // namespace kestrelon
