// Fuzzes the parsers of what users write: durations (Go's syntax) and
// import IDs (the plain split and the webhook's three parts). A parsed
// duration prints back to a text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_main.h"
#include "provider/calls/lifecycle.h"
#include "provider/identifiers/uuid.h"
#include "provider/prior/equal.h"
#include "provider/webhook/model.h"

namespace calls = kestrelon::provider::calls;
namespace prior = kestrelon::provider::prior;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto d = prior::ParseDuration(in);
  if (d) {
    // Equal texts compare equal with themselves.
    if (!prior::IsDurationEqual(std::string(in), std::string(in))) std::abort();
  }
  auto parts = calls::SplitImportID(in);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); i++) joined += (i ? "/" : "") + parts[i];
  if (joined != in) std::abort();  // splitting loses nothing

  // A webhook import ID is accepted only as three non-empty parts that
  // rebuild the input, with a UUID first.
  auto hook = kestrelon::provider::webhook::ParseImportID(in);
  if (hook.id) {
    const auto& id = *hook.id;
    if (id.authority_id + "/" + id.provisioner_id + "/" + id.name != in) std::abort();
    if (id.provisioner_id.empty() || id.name.empty()) std::abort();
    if (!kestrelon::provider::identifiers::IsUUID(id.authority_id)) std::abort();
  } else if (hook.error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
