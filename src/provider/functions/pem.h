// PEM text (RFC 7468) split into its blocks: the label and the DER bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrelon::provider::functions {

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PUBLIC KEY", ...
  std::string der;
};

// Every block of the text, in order; text between blocks is ignored, as
// openssl does with the explanatory lines of a bundle. Headers inside a
// block (the old "Proc-Type: 4,ENCRYPTED" form) are refused: such a block
// is encrypted. Errors: no block at all, a block without its end line, an
// end line of another label, a body that is not base64.
base::Result<std::vector<PemBlock>> ParsePEM(std::string_view text);

}  // namespace kestrelon::provider::functions
