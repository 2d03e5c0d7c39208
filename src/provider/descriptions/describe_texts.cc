/*
 * Turns a loaded API description into the texts shown for schema components and their properties.
 * DescribeComponents walks components.schemas, DescribeSchema settles on one properties object for
 * each schema, and PropertyText adds the allowed values to a property's own description. Parts
 * that are absent or of another JSON type give an empty text or are skipped, without an error.
 */
#include "provider/descriptions/describe_texts.h"

namespace kestrelon::provider::descriptions {
namespace {

using nlohmann::ordered_json;

std::string Text(const ordered_json& schema, const char* key) {
  auto it = schema.find(key);
  return it != schema.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsArray(const ordered_json& schema) {
  auto it = schema.find("type");
  if (it == schema.end()) return false;
  if (it->is_string()) return *it == "array";
  // A type may also be a list: ["array", "null"] counts as an array.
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
  // The schema's own enum wins; only an array without one shows the enum of its items.
  if (!values && IsArray(schema)) {
    auto items = schema.find("items");
    if (items != schema.end() && items->is_object()) values = Enum(*items);
  }
  if (values) {
    text += " Allowed values:";
    for (const auto& v : *values) {
      text += " `";
      // Strings go in bare and other values as JSON, so "Kind." with the enum ["a", 1] becomes
      // "Kind. Allowed values: `a` `1`".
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

Description DescribeSchema(const ordered_json& schema) {
  Description out;
  out.description = Text(schema, "description");
  const ordered_json* props = Properties(schema);
  if (auto all_of = schema.find("allOf"); all_of != schema.end() && all_of->is_array()) {
    for (const auto& sub : *all_of) {
      if (!sub.is_object()) continue;
      // The last allOf member with non-empty properties replaces the schema's own and those of
      // earlier members; nothing is merged.
      if (const ordered_json* p = Properties(sub); p && !p->empty()) props = p;
    }
  }
  if (props) {
    for (const auto& [name, prop] : props->items()) out.properties[name] = PropertyText(prop);
  }
  return out;
}

}  // namespace

DescribedComponents DescribeComponents(const ordered_json& doc) {
  DescribedComponents out;
  auto components = doc.find("components");
  if (components == doc.end() || !components->is_object()) return out;
  auto schemas = components->find("schemas");
  if (schemas == components->end() || !schemas->is_object()) return out;
  for (const auto& [name, schema] : schemas->items()) {
    if (schema.is_object()) out.emplace(name, DescribeSchema(schema));
  }
  return out;
}

}  // namespace kestrelon::provider::descriptions
