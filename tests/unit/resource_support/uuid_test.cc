/*
 * Pins down which spellings IsUUID accepts: hyphenated in either letter case, wrapped in braces,
 * behind a urn:uuid: prefix, or as 32 bare hex digits.
 */
#include "provider/identifiers/uuid.h"

#include <gtest/gtest.h>

namespace kestrelon::provider::identifiers {
namespace {

// The forms don't combine freely: after urn:uuid: the hyphens are required. Length is exact too,
// so 33 bare digits are refused rather than cut short.
TEST(IsUUID, TextualForms) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7e", true},
      {"0B9F4C9E-6F1B-4E51-9D0C-3F5C9B1D2A7E", true},
      {"{0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7e}", true},
      {"urn:uuid:0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7e", true},
      {"URN:UUID:0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7e", true},
      {"0b9f4c9e6f1b4e519d0c3f5c9b1d2a7e", true},
      {"", false},
      {"authority", false},
      {"0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7", false},     // one digit short
      {"0b9f4c9e-6f1b-4e51-9d0c_3f5c9b1d2a7e", false},    // wrong separator
      {"0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7g", false},    // not hex
      {"(0b9f4c9e-6f1b-4e51-9d0c-3f5c9b1d2a7e)", false},  // not braces
      {"urn:uuid:0b9f4c9e6f1b4e519d0c3f5c9b1d2a7e", false},
      {"0b9f4c9e6f1b4e519d0c3f5c9b1d2a7e0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUUID(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrelon::provider::identifiers
