#include "provider/utils/describe.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "apiclient/v20231101/spec.h"
#include "provider/utils/describe_texts.h"

namespace kestrelon::provider::utils {
namespace {

// Go's %q for a text: double quotes, backslash escapes, \xNN for bytes that
// are not valid UTF-8, \uNNNN for non-printing code points.
std::string GoQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed is escaped byte by byte.
    int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : c & 0x1f;
    bool ok = len != 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok) {
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!ok) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
      continue;
    }
    bool printable =
        !(cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb));
    if (printable) {
      out.append(s.substr(i, len));
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

const std::string& Description::Prop(const std::string& name) const {
  static const std::string kEmpty;
  auto it = properties.find(name);
  return it == properties.end() ? kEmpty : it->second;
}

namespace {

// Texts made at run time: only while a test has put another document in place
// of the embedded one (the built table answers otherwise). They are a small
// fraction of the resolved document, which is released once they are made.
struct DescribedSpec {
  uint64_t generation = 0;
  std::optional<base::Error> error;
  DescribedComponents components;
};

std::mutex described_mu;
std::shared_ptr<const DescribedSpec> described;  // guarded by described_mu

std::shared_ptr<const DescribedSpec> DescribeAll(uint64_t generation) {
  auto out = std::make_shared<DescribedSpec>();
  out->generation = generation;
  {
    auto doc = apiclient::v20231101::SharedSwagger();
    if (!doc.ok()) {
      out->error = doc.error();
      return out;
    }
    out->components = DescribeComponents(doc.value()->Json());
  }
  // The document and its loading left a few MB of freed heap behind.
  malloc_trim(0);
  return out;
}

std::shared_ptr<const DescribedSpec> CurrentDescriptions() {
  uint64_t generation = apiclient::v20231101::SpecGeneration();
  std::lock_guard<std::mutex> lock(described_mu);
  if (!described || described->generation != generation) described = DescribeAll(generation);
  return described;
}

base::Error NotFound(std::string_view component) {
  return base::Error{"no schema found for " + GoQuote(component) + " in OpenAPI spec"};
}

// The answer from the table the build made from the embedded document: no
// decoding, parsing or allocation beyond the returned texts.
base::Result<Description> DescribeBuilt(std::string_view component) {
  if (auto error = internal::BuiltError()) return base::Error{std::string(*error)};
  auto table = internal::BuiltComponents();
  auto it = std::lower_bound(table.begin(), table.end(), component,
                             [](const internal::BuiltComponent& c, std::string_view name) { return c.name < name; });
  if (it == table.end() || it->name != component) return NotFound(component);
  Description out;
  out.description = it->description;
  for (const auto& p : it->properties) out.properties.emplace_hint(out.properties.end(), p.name, p.text);
  return out;
}

}  // namespace

base::Result<Description> Describe(std::string_view component) {
  if (apiclient::v20231101::UsingEmbeddedPieces()) return DescribeBuilt(component);
  auto all = CurrentDescriptions();
  if (all->error) return *all->error;
  auto it = all->components.find(component);
  if (it == all->components.end()) return NotFound(component);
  return it->second;
}

}  // namespace kestrelon::provider::utils
