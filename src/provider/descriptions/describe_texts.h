// How the description texts of schema components are made from a loaded API
// description. The build runs this over the embedded document once and
// compiles the result into the binary (describe_gen.cc); Describe answers
// from that table, and makes the texts at run time only when a test has put
// another document in place.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "provider/descriptions/describe.h"

namespace kestrelon::provider::descriptions {

using DescribedComponents = std::map<std::string, Description, std::less<>>;

// The texts of every schema component (components.schemas) of `doc`, a
// document whose references are resolved. Components that are not objects
// are left out.
DescribedComponents DescribeComponents(const nlohmann::ordered_json& doc);

namespace internal {

struct BuiltProperty {
  std::string_view name;
  std::string_view text;
};

struct BuiltComponent {
  std::string_view name;
  std::string_view description;
  std::span<const BuiltProperty> properties;
};

// The table made at build time from the embedded document, sorted by name.
std::span<const BuiltComponent> BuiltComponents();
// The error that loading the embedded document gave at build time, if any.
std::optional<std::string_view> BuiltError();

}  // namespace internal
}  // namespace kestrelon::provider::descriptions
