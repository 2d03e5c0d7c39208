/*
 * Turns PEM or JWK text into a public JWK, a key thumbprint or a certificate fingerprint, with
 * OpenSSL for decoding and hashing. For a PEM key the path is ParsePEM, KeyOf, PublicMembers, then
 * ThumbprintMembers and Thumbprint for the "kid". JWKThumbprint joins that path at
 * ThumbprintMembers, so both entry points compute a thumbprint the same way. Failures travel up as
 * base::Error values, and OpenSSL's per-thread error queue is cleared after decoding so that later
 * OpenSSL calls do not find stale entries.
 */
#include "provider/functions/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "provider/functions/pem.h"

namespace kestrelon::provider::functions {

namespace {

using Json = nlohmann::json;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Unpadded base64url: three bytes become four digits, and a rest of one or two bytes becomes two
// or three digits with the unused low bits zero. The bytes 01 00 01 give "AQAB"; the single byte
// FF gives "_w".
std::string Base64URL(const unsigned char* data, size_t n) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact output length, 4n/3 rounded up: 2 for one byte, 3 for two, 4 for three.
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  // Written as i + 2 < n because n - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63]};
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += {kDigits[(v >> 18) & 63], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63]};
  }
  return out;
}

std::string Base64URL(const std::string& bytes) {
  return Base64URL(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Returns the 32 raw digest bytes, not hexadecimal, or an empty string if OpenSSL reports a
// failure.
std::string SHA256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(md), len);
}

// A certificate's DER, every byte of it: trailing bytes are an error.
X509Ptr DecodeCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  // On success d2i_X509 moves p past the bytes it consumed, which is what the comparison with end
  // relies on.
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));  // NOLINT(google-runtime-int): OpenSSL's type
  ERR_clear_error();
  if (cert && p != end) cert.reset();
  return cert;
}

// Decodes one block by its label. The result holds a private key too when the block does;
// PublicMembers is what limits the output to public parts.
base::Result<PkeyPtr> KeyOf(const PemBlock& block) {
  const std::string& l = block.label;
  EVP_PKEY* key = nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
  const unsigned char* end = p + block.der.size();
  auto len = static_cast<long>(block.der.size());  // NOLINT(google-runtime-int): OpenSSL's type
  if (l == "PUBLIC KEY") {
    key = d2i_PUBKEY(nullptr, &p, len);
  } else if (l == "RSA PUBLIC KEY") {
    // This form is a bare RSA key with no algorithm identifier, so the type has to be passed in.
    key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, len);
  } else if (l == "PRIVATE KEY" || l == "EC PRIVATE KEY" || l == "RSA PRIVATE KEY") {
    key = d2i_AutoPrivateKey(nullptr, &p, len);
  } else if (l == "CERTIFICATE") {
    // DecodeCertificate advances its own pointer and checks for trailing bytes itself. p stays at
    // the start here, so this branch must return before the shared p != end check.
    X509Ptr cert = DecodeCertificate(block.der);
    // X509_get_pubkey returns a reference of its own, so the key outlives the certificate freed at
    // the end of this branch.
    if (cert) key = X509_get_pubkey(cert.get());
    if (!key) {
      ERR_clear_error();
      return base::Error{"the CERTIFICATE block is not a valid X.509 certificate"};
    }
    return PkeyPtr(key);
  } else if (l == "ENCRYPTED PRIVATE KEY") {
    return base::Error{"the private key is encrypted; give its public key or certificate instead"};
  } else {
    return base::Error{"a PEM block \"" + l + "\" holds no key this function reads"};
  }
  // Ownership is taken before the check, so a key followed by trailing bytes is freed on the error
  // path.
  PkeyPtr owned(key);
  ERR_clear_error();
  if (!owned || p != end) return base::Error{"the " + l + " block is not a valid " + l};
  return owned;
}

// Encodes a number of the key as big-endian bytes in base64url. A positive pad_to fixes the width:
// a P-256 coordinate that fits in 31 bytes still gives 32 bytes, 43 digits. With 0 the shortest
// form is used, so the RSA exponent 65537 takes three bytes and gives "AQAB".
base::Result<std::string> BigNum(const EVP_PKEY* key, const char* name, int pad_to) {
  BIGNUM* raw = nullptr;
  // Because raw starts as null, OpenSSL allocates the number, and it must be freed here.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    ERR_clear_error();
    return base::Error{std::string("the key has no ") + name};
  }
  BnPtr bn(raw);
  int n = pad_to > 0 ? pad_to : BN_num_bytes(bn.get());
  std::vector<unsigned char> out(static_cast<size_t>(n));
  if (BN_bn2binpad(bn.get(), out.data(), n) != n) return base::Error{std::string("the key's ") + name + " is too long"};
  return Base64URL(out.data(), out.size());
}

// The public JWK members of a key, without "kid".
base::Result<Json> PublicMembers(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC: {
      char group[64] = {0};
      size_t glen = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1) {
        ERR_clear_error();
        return base::Error{"an EC key on explicit curve parameters is not supported; use a named curve"};
      }
      struct Curve {
        const char* group;
        const char* crv;
        const char* alg;
        int size;
      };
      // OpenSSL's group names beside the JWK names and the coordinate width in bytes. P-521 needs
      // 66, since 65 bytes hold only 520 bits.
      static const Curve kCurves[] = {{"prime256v1", "P-256", "ES256", 32},
                                      {"secp384r1", "P-384", "ES384", 48},
                                      {"secp521r1", "P-521", "ES512", 66}};
      for (const Curve& c : kCurves) {
        if (std::string_view(group) != c.group) continue;
        auto x = BigNum(key, OSSL_PKEY_PARAM_EC_PUB_X, c.size);
        if (!x) return x.error();
        auto y = BigNum(key, OSSL_PKEY_PARAM_EC_PUB_Y, c.size);
        if (!y) return y.error();
        return Json{{"alg", c.alg}, {"crv", c.crv}, {"kty", "EC"}, {"use", "sig"}, {"x", *x}, {"y", *y}};
      }
      return base::Error{"the EC curve " + std::string(group) + " is not supported; use P-256, P-384 or P-521"};
    }
    case EVP_PKEY_RSA: {
      // An RSA key alone does not settle the algorithm (RS256 or PS256, say) or the use, so
      // neither member is written.
      auto n = BigNum(key, OSSL_PKEY_PARAM_RSA_N, 0);
      if (!n) return n.error();
      auto e = BigNum(key, OSSL_PKEY_PARAM_RSA_E, 0);
      if (!e) return e.error();
      return Json{{"e", *e}, {"kty", "RSA"}, {"n", *n}};
    }
    case EVP_PKEY_ED25519: {
      unsigned char raw[32];
      size_t len = sizeof raw;
      if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw) {
        ERR_clear_error();
        return base::Error{"the Ed25519 key has no public part"};
      }
      return Json{{"alg", "EdDSA"}, {"crv", "Ed25519"}, {"kty", "OKP"}, {"use", "sig"}, {"x", Base64URL(raw, len)}};
    }
    default:
      return base::Error{std::string("the key type ") + EVP_PKEY_get0_type_name(key) +
                         " is not supported; use an EC (P-256, P-384, P-521), RSA or Ed25519 key"};
  }
}

// The members a thumbprint is made of (RFC 7638 section 3.2, RFC 8037 for OKP).
base::Result<Json> ThumbprintMembers(const Json& jwk) {
  // Copies only the members that count for the key type, so "kid", "alg" or private members never
  // affect the thumbprint: {"k":"AQ","kid":"a","kty":"oct"} is reduced to {"k":"AQ","kty":"oct"}.
  // Values are kept as written, not decoded, so two spellings of one number give different
  // thumbprints.
  if (!jwk.is_object()) return base::Error{"the JWK is not a JSON object"};
  auto kty = jwk.find("kty");
  if (kty == jwk.end() || !kty->is_string()) return base::Error{"the JWK has no \"kty\" text"};
  const std::string& t = kty->get_ref<const std::string&>();
  std::vector<const char*> names;
  if (t == "EC")
    names = {"crv", "kty", "x", "y"};
  else if (t == "RSA")
    names = {"e", "kty", "n"};
  else if (t == "OKP")
    names = {"crv", "kty", "x"};
  else if (t == "oct")
    names = {"k", "kty"};
  else
    return base::Error{"the JWK key type \"" + t + "\" is not supported; use EC, RSA, OKP or oct"};
  Json out = Json::object();
  for (const char* n : names) {
    auto it = jwk.find(n);
    if (it == jwk.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return base::Error{"the " + t + " JWK has no \"" + n + "\" text"};
    out[n] = *it;
  }
  return out;
}

// Sorted members, no white space: what nlohmann writes for an object.
std::string Thumbprint(const Json& members) { return Base64URL(SHA256(members.dump())); }

}  // namespace

base::Result<std::string> JWKFromPEM(std::string_view pem) {
  auto blocks = ParsePEM(pem);
  if (!blocks) return blocks.error();
  const PemBlock* key_block = nullptr;
  for (const auto& b : *blocks) {
    if (b.label == "EC PARAMETERS") continue;  // what `openssl ecparam -genkey` writes before the key
    // Blocks are counted before any is decoded, so a private key bundled with its own certificate
    // is refused too. key_block points into blocks, which must stay alive until KeyOf returns.
    if (key_block)
      return base::Error{"the text holds more than one key or certificate (\"" + key_block->label + "\" and \"" +
                         b.label + "\"); give exactly one"};
    key_block = &b;
  }
  if (!key_block) return base::Error{"the text holds EC parameters but no key"};
  auto key = KeyOf(*key_block);
  if (!key) return key.error();
  auto members = PublicMembers(key->get());
  if (!members) return members.error();
  auto thumb = ThumbprintMembers(*members);
  if (!thumb) return thumb.error();
  (*members)["kid"] = Thumbprint(*thumb);
  return members->dump();
}

base::Result<std::string> JWKThumbprint(std::string_view jwk) {
  // The false argument turns off exceptions: malformed text yields a discarded value, tested next.
  Json parsed = Json::parse(jwk, nullptr, false);
  if (parsed.is_discarded()) return base::Error{"the JWK is not valid JSON"};
  auto members = ThumbprintMembers(parsed);
  if (!members) return members.error();
  return Thumbprint(*members);
}

base::Result<std::string> CertificateFingerprint(std::string_view pem) {
  auto blocks = ParsePEM(pem);
  if (!blocks) return blocks.error();
  for (const auto& b : *blocks) {
    if (b.label != "CERTIFICATE") continue;
    // Decoding serves only as a check. The digest is taken over the block's own bytes, not over a
    // re-encoded certificate.
    if (!DecodeCertificate(b.der)) return base::Error{"the first CERTIFICATE block is not a valid X.509 certificate"};
    std::string digest = SHA256(b.der);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the shift and the index non-negative for bytes above 7F: AB gives 10
    // and 11, hence "ab". The 32 bytes become 64 digits.
    for (unsigned char c : digest) out += {kHex[c >> 4], kHex[c & 15]};
    return out;
  }
  return base::Error{"the text holds no CERTIFICATE block"};
}

}  // namespace kestrelon::provider::functions
