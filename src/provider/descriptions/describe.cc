#include "provider/descriptions/describe.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "apiclient/v20231101/spec.h"
#include "base/text.h"
#include "provider/descriptions/describe_texts.h"

namespace kestrelon::provider::descriptions {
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
  return base::Error{"no schema found for " + base::GoQuote(component) + " in OpenAPI spec"};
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

}  // namespace kestrelon::provider::descriptions
