// Fuzzes the OpenAPI loader on arbitrary documents: references that loop,
// point nowhere or outside the document must fail cleanly.
#include <cstdint>
#include <string>

#include "apiclient/v20231101/spec.h"
#include "fuzz_main.h"

namespace v = kestrelon::apiclient::v20231101;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)v::LoadSwaggerFromData(in);
  return 0;
}
