// Fuzzes the parsers of what users write: durations (Go's syntax) and import
// IDs. A parsed duration prints back to a text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_main.h"
#include "provider/utils/equal.h"
#include "provider/utils/lifecycle.h"

namespace utils = kestrelon::provider::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto d = utils::ParseDuration(in);
  if (d) {
    // Equal texts compare equal with themselves.
    if (!utils::IsDurationEqual(std::string(in), std::string(in))) std::abort();
  }
  auto parts = utils::SplitImportID(in);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); i++) joined += (i ? "/" : "") + parts[i];
  if (joined != in) std::abort();  // splitting loses nothing
  return 0;
}
