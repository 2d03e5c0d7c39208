// Fuzzes the PEM and DER input of the provider functions: any text must give
// a result or an error, never a crash. A JWK made must pass the provider's
// own JWK check and carry its thumbprint as "kid"; a fingerprint is 64
// lower-case hex digits. An input without a BEGIN line is taken as raw DER:
// its first byte picks the block label and the rest is wrapped in PEM, so
// that the DER decoders see mutated structures, not only broken base64.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_main.h"
#include "provider/functions/keys.h"
#include "provider/provisioner/jwk.h"

namespace {

std::string Base64(std::string_view in) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t{static_cast<uint8_t>(in[i])} << 16) | (uint32_t{static_cast<uint8_t>(in[i + 1])} << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (in.size() - i == 1) {
    uint32_t v = uint32_t{static_cast<uint8_t>(in[i])} << 16;
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    uint32_t v = (uint32_t{static_cast<uint8_t>(in[i])} << 16) | (uint32_t{static_cast<uint8_t>(in[i + 1])} << 8);
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

std::string AsPEM(std::string_view data) {
  static const char* kLabels[] = {"PUBLIC KEY",     "RSA PUBLIC KEY",  "CERTIFICATE",           "PRIVATE KEY",
                                  "EC PRIVATE KEY", "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "EC PARAMETERS"};
  if (data.empty()) return "";
  std::string label = kLabels[static_cast<uint8_t>(data[0]) % 8];
  return "-----BEGIN " + label + "-----\n" + Base64(data.substr(1)) + "\n-----END " + label + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fn = kestrelon::provider::functions;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = raw.find("-----BEGIN ") == std::string_view::npos ? AsPEM(raw) : std::string(raw);

  auto jwk = fn::JWKFromPEM(text);
  if (jwk.ok()) {
    if (!kestrelon::provider::provisioner::ValidateJWK(*jwk).ok()) std::abort();
    auto kid = fn::JWKThumbprint(*jwk);
    if (!kid.ok() || jwk->find("\"kid\":\"" + *kid + "\"") == std::string::npos) std::abort();
  } else if (jwk.error().message.empty()) {
    std::abort();
  }
  auto fingerprint = fn::CertificateFingerprint(text);
  if (fingerprint.ok() &&
      (fingerprint->size() != 64 || fingerprint->find_first_not_of("0123456789abcdef") != std::string::npos))
    std::abort();
  (void)fn::JWKThumbprint(raw);
  return 0;
}
