// What the provider functions compute, free of Terraform: the public JWK of
// a PEM key or certificate, a JWK's RFC 7638 thumbprint, and a
// certificate's fingerprint in the platform's form. Pure and thread-safe;
// any input gives a result or an error, never a crash.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::provider::functions {

// The public key of one PEM public key (SPKI or PKCS#1 RSA), certificate or
// private key (PKCS#8, SEC1 EC or PKCS#1 RSA; the private part is never
// output), as compact JSON with sorted members: EC P-256/P-384/P-521
// ("alg" ES256/ES384/ES512, "use" sig), RSA (neither: the key type fixes
// no algorithm) or Ed25519 ("alg" EdDSA, "use" sig), with "kid" its
// thumbprint. "EC PARAMETERS" blocks are skipped; any other second block is
// an error, since it would be unclear which key is meant.
base::Result<std::string> JWKFromPEM(std::string_view pem);

// The RFC 7638 SHA-256 thumbprint of a JWK (EC, RSA, OKP or oct), as
// unpadded base64url. Only the members the thumbprint is made of are read.
base::Result<std::string> JWKThumbprint(std::string_view jwk);

// The SHA-256 of the DER of the first certificate of the text, as lower-case
// hex without separators: the form of an authority's fingerprint.
base::Result<std::string> CertificateFingerprint(std::string_view pem);

}  // namespace kestrelon::provider::functions
