// describe-gen OUT: writes the C++ table of the description texts of every
// schema component, made from the API description embedded in the apiclient
// library, so that the provider makes none of them at run time.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "apiclient/v20231101/spec.h"
#include "base/text.h"
#include "provider/descriptions/describe_texts.h"

namespace {

namespace descriptions = kestrelon::provider::descriptions;

// A string_view initialiser that holds any bytes, its size given (the texts
// may hold NUL bytes).
std::string Literal(std::string_view s) {
  return "{" + base::CStringLiteral(s) + ", " + std::to_string(s.size()) + "}";
}

std::string Generate() {
  std::ostringstream out;
  out << "// Generated at build time from the embedded API description; do not edit.\n"
         "#include \"provider/descriptions/describe_texts.h\"\n\n"
         "namespace kestrelon::provider::descriptions::internal {\n"
         "namespace {\n\n";
  auto doc = kestrelon::apiclient::v20231101::SharedSwagger();
  std::string error_line = "std::optional<std::string_view> BuiltError() { return std::nullopt; }\n";
  descriptions::DescribedComponents components;
  if (doc.ok()) {
    components = descriptions::DescribeComponents(doc.value()->Json());
  } else {
    error_line = "std::optional<std::string_view> BuiltError() { return std::string_view" +
                 Literal(doc.error().message) + "; }\n";
  }
  size_t index = 0;
  for (const auto& [name, d] : components) {
    if (!d.properties.empty()) {
      out << "constexpr BuiltProperty kProperties" << index << "[] = {\n";
      for (const auto& [prop, text] : d.properties) out << "    {" << Literal(prop) << ", " << Literal(text) << "},\n";
      out << "};\n";
    }
    ++index;
  }
  if (!components.empty()) {
    out << "\nconstexpr BuiltComponent kComponents[] = {\n";
    index = 0;
    for (const auto& [name, d] : components) {
      out << "    {" << Literal(name) << ", " << Literal(d.description) << ", ";
      if (d.properties.empty()) {
        out << "{}";
      } else {
        out << "kProperties" << index;
      }
      out << "},\n";
      ++index;
    }
    out << "};\n";
  }
  out << "\n}  // namespace\n\n"
      << "std::span<const BuiltComponent> BuiltComponents() { return " << (components.empty() ? "{}" : "kComponents")
      << "; }\n"
      << error_line << "\n}  // namespace kestrelon::provider::descriptions::internal\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: describe-gen OUT\n";
    return 2;
  }
  const std::string out = argv[1];
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << Generate();
    if (!f) {
      std::cerr << "describe-gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::cerr << "describe-gen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
