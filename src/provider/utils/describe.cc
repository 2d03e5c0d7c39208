#include "provider/utils/describe.h"

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "apiclient/v20231101/spec.h"

namespace kestrelon::provider::utils {
namespace {

using nlohmann::ordered_json;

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

std::string Text(const ordered_json& schema, const char* key) {
  auto it = schema.find(key);
  return it != schema.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsArray(const ordered_json& schema) {
  auto it = schema.find("type");
  if (it == schema.end()) return false;
  if (it->is_string()) return *it == "array";
  if (it->is_array()) {
    for (const auto& t : *it) {
      if (t == "array") return true;
    }
  }
  return false;
}

const ordered_json* Enum(const ordered_json& schema) {
  auto it = schema.find("enum");
  return it != schema.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

std::string PropertyText(const ordered_json& schema) {
  if (!schema.is_object()) return "";
  std::string text = Text(schema, "description");
  const ordered_json* values = Enum(schema);
  if (!values && IsArray(schema)) {
    auto items = schema.find("items");
    if (items != schema.end() && items->is_object()) values = Enum(*items);
  }
  if (values) {
    text += " Allowed values:";
    for (const auto& v : *values) {
      text += " `";
      text += v.is_string() ? v.get<std::string>() : v.dump();
      text += "`";
    }
  }
  return text;
}

const ordered_json* Properties(const ordered_json& schema) {
  auto it = schema.find("properties");
  return it != schema.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

const std::string& Description::Prop(const std::string& name) const {
  static const std::string kEmpty;
  auto it = properties.find(name);
  return it == properties.end() ? kEmpty : it->second;
}

namespace {

Description DescribeSchema(const ordered_json& schema) {
  Description out;
  out.description = Text(schema, "description");
  const ordered_json* props = Properties(schema);
  if (auto all_of = schema.find("allOf"); all_of != schema.end() && all_of->is_array()) {
    for (const auto& sub : *all_of) {
      if (!sub.is_object()) continue;
      if (const ordered_json* p = Properties(sub); p && !p->empty()) props = p;
    }
  }
  if (props) {
    for (const auto& [name, prop] : props->items()) out.properties[name] = PropertyText(prop);
  }
  return out;
}

// Every component's description, made from one load of the shared document.
// They are a small fraction of the resolved document, which can then be
// released: a plugin process reads descriptions only while it builds its
// schemas, and would otherwise keep the whole document for its lifetime.
struct DescribedSpec {
  uint64_t generation = 0;
  std::optional<base::Error> error;
  std::map<std::string, Description, std::less<>> components;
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
    const ordered_json& json = doc.value()->Json();
    auto components = json.find("components");
    if (components != json.end() && components->is_object()) {
      auto schemas = components->find("schemas");
      if (schemas != components->end() && schemas->is_object()) {
        for (const auto& [name, schema] : schemas->items()) {
          if (schema.is_object()) out->components.emplace(name, DescribeSchema(schema));
        }
      }
    }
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

}  // namespace

base::Result<Description> Describe(std::string_view component) {
  auto all = CurrentDescriptions();
  if (all->error) return *all->error;
  auto it = all->components.find(component);
  if (it == all->components.end()) {
    return base::Error{"no schema found for " + GoQuote(component) + " in OpenAPI spec"};
  }
  return it->second;
}

}  // namespace kestrelon::provider::utils
