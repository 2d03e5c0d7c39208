/*
 * Exposes three string computations to Terraform through one adapter class, whose instances differ
 * just in name, definition and compute pointer. The list at the end hands out factories, and each
 * call of a factory builds a new object. That object answers with its name and its one-parameter
 * definition; Run passes the argument to a computation from keys.h and stores either the result or
 * an error. The methods change nothing in the object, so they need no order of calls among
 * themselves.
 */
#include "provider/functions/functions.h"

#include <memory>
#include <string>
#include <utility>

#include "provider/functions/keys.h"

namespace kestrelon::provider::functions {

namespace {

// One string in, one string out: the shape of all three functions. The
// computation's error becomes the error of the one argument.
class StringFunction : public tf::Function {
 public:
  using Compute = base::Result<std::string> (*)(std::string_view);
  // Keeps the name pointer without copying the text, so it must point to a string that outlives
  // the object; the factories pass literals.
  StringFunction(const char* name, tf::FunctionDefinition definition, Compute compute)
      : name_(name), definition_(std::move(definition)), compute_(compute) {}

  void Metadata(const tf::Context&, tf::FunctionMetadataResponse& resp) override { resp.name = name_; }
  void Definition(const tf::Context&, tf::FunctionDefinitionResponse& resp) override { resp.definition = definition_; }
  // The result is set on success alone. On failure the response gets the computation's message,
  // tied to argument 0, so that Terraform can point at the expression that caused it.
  void Run(const tf::Context&, const tf::FunctionRunRequest& req, tf::FunctionRunResponse& resp) override {
    auto out = compute_(req.arguments.at(0).AsString());
    if (!out) return resp.SetArgumentError(0, out.error().message);
    resp.result = tf::Value::String(std::move(*out));
  }

 private:
  const char* name_;
  tf::FunctionDefinition definition_;
  Compute compute_;
};

// Builds the definition for each factory: one parameter, which Run reads at index 0, and a string
// result. Inside StringFunction the same name means the method, not this helper.
tf::FunctionDefinition Definition(std::string summary, std::string description, std::string param,
                                  std::string param_description) {
  tf::FunctionDefinition d;
  d.summary = std::move(summary);
  d.markdown_description = std::move(description);
  tf::FunctionParameter p;
  p.name = std::move(param);
  p.markdown_description = std::move(param_description);
  d.parameters = {std::move(p)};
  // A key's JSON also goes out as text, so a configuration needs jsondecode to reach a single
  // member of it.
  d.return_type = tf::Type::String();
  return d;
}

std::unique_ptr<tf::Function> NewJWKFromPEM() {
  return std::make_unique<StringFunction>(
      "jwk_from_pem",
      Definition("The public key of a PEM key or certificate, as a JSON Web Key",
                 "Returns the public key held in a PEM text as a JSON Web Key (RFC 7517): compact JSON with its "
                 "members sorted, ready for the `key` of a `kestrelon_provisioner` of type `JWK`. The text may "
                 "be a public key (`PUBLIC KEY`, or `RSA PUBLIC KEY`), a certificate (`CERTIFICATE`) or a private "
                 "key (`PRIVATE KEY`, `EC PRIVATE KEY`, `RSA PRIVATE KEY`); of a private key only the public part "
                 "is ever returned. Supported keys are EC on P-256, P-384 and P-521 (with `alg` `ES256`, `ES384` "
                 "or `ES512` and `use` `sig`), RSA, and Ed25519 (with `alg` `EdDSA` and `use` `sig`). `kid` is "
                 "the key's RFC 7638 thumbprint, as `jwk_thumbprint` computes it. A text with more than one key "
                 "or certificate, an encrypted private key or another kind of key is an error.",
                 "pem", "A PEM text holding exactly one public key, certificate or private key."),
      JWKFromPEM);
}

std::unique_ptr<tf::Function> NewJWKThumbprint() {
  return std::make_unique<StringFunction>(
      "jwk_thumbprint",
      Definition("The RFC 7638 thumbprint of a JSON Web Key",
                 "Returns the SHA-256 thumbprint of a JSON Web Key as RFC 7638 defines it, in unpadded base64url. "
                 "Only the members the thumbprint is made of are read: `crv`, `kty`, `x` and `y` for EC, `e`, "
                 "`kty` and `n` for RSA, `crv`, `kty` and `x` for OKP, `k` and `kty` for oct.",
                 "jwk", "A JSON Web Key as JSON text."),
      JWKThumbprint);
}

std::unique_ptr<tf::Function> NewCertificateFingerprint() {
  return std::make_unique<StringFunction>(
      "certificate_fingerprint",
      Definition("The SHA-256 fingerprint of a PEM certificate",
                 "Returns the SHA-256 digest of the DER form of the first certificate in a PEM text, as lower-case "
                 "hexadecimal without separators: the form of a `kestrelon_authority`'s `fingerprint`, so that a "
                 "configuration can pin or check an authority's root. Blocks after the first certificate are "
                 "ignored. `openssl x509 -noout -fingerprint -sha256` prints the same digest in upper case with "
                 "colons.",
                 "pem", "A PEM text whose first certificate is the one to fingerprint."),
      CertificateFingerprint);
}

}  // namespace

// The factories have internal linkage, so this list is the one way to reach them: a new function
// must be added here as well.
std::vector<tf::FunctionFactory> List() { return {NewJWKFromPEM, NewJWKThumbprint, NewCertificateFingerprint}; }

}  // namespace kestrelon::provider::functions
