// Fuzzes the JSON Web Key check of provisioner keys: any input must be
// accepted or refused cleanly, and an accepted key must be a JSON object
// whose "kty" is one of the four supported types.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apiclient/v20231101/gojson.h"
#include "fuzz_main.h"
#include "provider/provisioner/jwk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  base::Status st = kestrelon::provider::provisioner::ValidateJWK(in);
  if (!st.ok()) {
    if (st.error().message.rfind("invalid JSON Web Key: ", 0) != 0) std::abort();
    return 0;
  }
  auto parsed = kestrelon::apiclient::v20231101::ParseJSON(in);
  if (!parsed || !parsed->is_object() || !parsed->contains("kty") || !(*parsed)["kty"].is_string()) std::abort();
  const std::string kty = (*parsed)["kty"];
  if (kty != "EC" && kty != "RSA" && kty != "OKP" && kty != "oct") {
    std::fprintf(stderr, "accepted kty %s\n", kty.c_str());
    std::abort();
  }
  return 0;
}
