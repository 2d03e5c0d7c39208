// Fuzzes the Go-compatible JSON scanner and writer: every text is accepted
// or refused without harm, the canonical form is a fixed point, and the
// syntax check agrees with the decoder on what is JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apiclient/v20231101/gojson.h"
#include "fuzz_main.h"

namespace v = kestrelon::apiclient::v20231101;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool valid = v::ValidateJSON(in).ok();
  auto parsed = v::ParseJSON(in);
  // Out-of-range numbers are valid syntax that Go refuses to decode; nothing
  // that the syntax check refuses may decode.
  if (parsed && !valid) {
    std::fprintf(stderr, "decoded text that the syntax check refused\n");
    std::abort();
  }
  auto canon = v::CanonicalizeJSON(in);
  if (canon) {
    auto again = v::CanonicalizeJSON(*canon);
    if (!again || *again != *canon) {
      std::fprintf(stderr, "canonical form is not stable: %s\n", canon->c_str());
      std::abort();
    }
    if (!v::JSONTextEqual(in, *canon)) {
      std::fprintf(stderr, "canonical form differs from its input\n");
      std::abort();
    }
  }
  (void)v::CompactJSON(in, true);
  if (valid) {
    std::size_t pos = 0;
    auto span = v::internal::ScanValue(in, &pos);
    if (!span) std::abort();  // a valid text is one value
  }
  return 0;
}
