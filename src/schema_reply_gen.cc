// schema-reply-gen OUT: writes the C++ source of kestrelon::BuiltSchemaReply,
// the provider's GetProviderSchema reply serialized by the very code that
// would otherwise build it in every plugin process.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/text.h"
#include "provider/provider.h"
#include "schema_reply.h"
#include "tf/plugin/serve.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: schema-reply-gen OUT\n";
    return 2;
  }
  const std::string reply =
      tf::plugin::SchemaReply(kestrelon::provider::New("schema"), std::string(kestrelon::kProviderAddress));
  std::ostringstream out;
  out << "// Generated at build time by schema-reply-gen; do not edit.\n"
         "#include \"schema_reply.h\"\n\n"
         "namespace kestrelon {\n\n"
         "std::string_view BuiltSchemaReply() {\n"
         "  static constexpr char kReply[] =\n"
      << "    " << base::CStringLiteral(reply, 96, "    ")
      << ";\n"
         "  return {kReply, sizeof kReply - 1};\n"
         "}\n\n"
         "}  // namespace kestrelon\n";
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::cerr << "schema-reply-gen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
