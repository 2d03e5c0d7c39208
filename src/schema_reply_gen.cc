// schema-reply-gen OUT: writes the C++ source of kestrelon::BuiltSchemaReply,
// the provider's GetProviderSchema reply serialized by the very code that
// would otherwise build it in every plugin process.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "provider/provider.h"
#include "schema_reply.h"
#include "tf/plugin/serve.h"

namespace {

// Printable ASCII as it is, every other byte as a three-digit octal escape
// (which, unlike a hex escape, never runs into the next character); a line
// per 96 bytes of the reply.
std::string Literal(std::string_view bytes) {
  std::string out = "    \"";
  size_t on_line = 0;
  for (unsigned char c : bytes) {
    if (on_line == 96) {
      out += "\"\n    \"";
      on_line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
    on_line++;
  }
  return out + "\"";
}

}  // namespace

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
      << Literal(reply)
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
