// The provider's functions: provider::kestrelon::jwk_from_pem,
// jwk_thumbprint and certificate_fingerprint. Pure: no request to the
// platform and no use of the provider's configuration.
#pragma once

#include <vector>

#include "tf/function.h"

namespace kestrelon::provider::functions {

// In the order the documentation lists them.
std::vector<tf::FunctionFactory> List();

}  // namespace kestrelon::provider::functions
