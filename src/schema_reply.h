// The provider's GetProviderSchema reply, serialized when the binary is
// built (schema-reply-gen, src/schema_reply_gen.cc), so that no plugin
// process builds its schemas just to describe them to Terraform.
#pragma once

#include <string_view>

namespace kestrelon {

inline constexpr std::string_view kProviderAddress = "registry.terraform.io/kestrelon/kestrelon";

// tf::plugin::SchemaReply of this provider, as the build made it.
std::string_view BuiltSchemaReply();

}  // namespace kestrelon
