// Checks that a text is a JSON Web Key (RFC 7517) of a kind the platform
// takes: EC on P-256, P-384 or P-521 with its point on the curve, RSA, OKP
// (Ed25519, X25519) or a symmetric ("oct") key.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kestrelon::provider::provisioner {

// Success, or an error whose message says what is wrong with the key
// ("invalid JSON Web Key: ..."). Pure: no state, safe on any input.
base::Status ValidateJWK(std::string_view text);

}  // namespace kestrelon::provider::provisioner
