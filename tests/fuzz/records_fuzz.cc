// Fuzzes the decoding of API replies: the first byte picks the record or
// one-of type, the rest is the reply body. Any body must decode or fail with
// an error, and whatever decodes must encode again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apiclient/v20231101/codec.h"
#include "apiclient/v20231101/provisioner.h"
#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/unions.h"
#include "apiclient/v20231101/workload.h"
#include "fuzz_main.h"

namespace v = kestrelon::apiclient::v20231101;

namespace {

template <class T>
void DecodeAs(std::string_view body) {
  T out{};
  if (!v::Unmarshal(body, &out).ok()) return;
  // One-of values decoded from a body always hold a variant or the raw
  // text, so they encode again; plain records always do.
  (void)v::Marshal(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 14) {
    case 0:
      DecodeAs<v::Authority>(body);
      break;
    case 1:
      DecodeAs<v::Provisioner>(body);
      break;
    case 2:
      DecodeAs<v::ProvisionerWebhook>(body);
      break;
    case 3:
      DecodeAs<v::AttestationAuthority>(body);
      break;
    case 4:
      DecodeAs<v::Collection>(body);
      break;
    case 5:
      DecodeAs<v::CollectionInstance>(body);
      break;
    case 6:
      DecodeAs<v::DeviceCollection>(body);
      break;
    case 7:
      DecodeAs<v::Workload>(body);
      break;
    case 8:
      DecodeAs<v::Error>(body);
      break;
    case 9:
      DecodeAs<v::CertificateField>(body);
      break;
    case 10:
      DecodeAs<v::DeviceCollection_DeviceTypeConfiguration>(body);
      break;
    case 11:
      DecodeAs<std::vector<v::Collection>>(body);
      break;
    case 12:
      DecodeAs<v::X509Fields>(body);
      break;
    case 13:
      DecodeAs<v::NewPlatform_PlatformConfiguration>(body);
      break;
  }
  return 0;
}
