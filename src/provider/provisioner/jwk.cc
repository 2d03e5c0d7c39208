/*
 * Checks the text of a JSON Web Key and explains the first thing wrong with it. ValidateJWK parses
 * the JSON, checks the types of the general optional members, then hands the key to the check that
 * fits its kty. Those checks decode base64url members through Octets, and elliptic-curve keys also
 * go through OpenSSL to confirm that the point lies on the curve. The first problem found ends the
 * check and becomes the error.
 */
#include "provider/provisioner/jwk.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstddef>
#include <optional>
#include <string>

#include "apiclient/v20231101/gojson.h"

namespace kestrelon::provider::provisioner {

namespace {

using Json = nlohmann::json;

base::Error Invalid(const std::string& what) { return base::Error{"invalid JSON Web Key: " + what}; }

// Maps a character of the URL alphabet to its 6-bit value: 'A' gives 0, 'a' 26, '0' 52. Anything
// else, including '=' padding and the '+' and '/' of ordinary base64, gives -1, which makes
// DecodeBase64URL refuse the text.
int Base64URLValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The unpadded base64url of RFC 7515; nullopt for any other text.
std::optional<std::string> DecodeBase64URL(std::string_view s) {
  // Four characters carry three bytes, so two or three may be left over at the end but not one:
  // its 6 bits cannot fill a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  unsigned int acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = Base64URLValue(c);
    if (v < 0) return std::nullopt;
    // Bits already written shift out of the top of acc and do no harm, as only the low ones are
    // read. For "AQAB" the values are 0, 16, 0, 1: after two characters 12 bits are held, 16 >> 4
    // gives the byte 1, and 4 bits stay. The result is the bytes 1, 0, 1.
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// A member that must be present and hold base64url text of `size` bytes
// (any non-zero length when size is 0).
base::Result<std::string> Octets(const Json& key, const char* member, std::size_t size) {
  auto it = key.find(member);
  if (it == key.end()) return Invalid(std::string("\"") + member + "\" is missing");
  if (!it->is_string()) return Invalid(std::string("\"") + member + "\" must be a string");
  auto bytes = DecodeBase64URL(it->get_ref<const std::string&>());
  if (!bytes) return Invalid(std::string("\"") + member + "\" is not unpadded base64url");
  if (size == 0 && bytes->empty()) return Invalid(std::string("\"") + member + "\" is empty");
  // The size counts decoded bytes, not characters: 32 bytes are 43 characters of text. Leading
  // zero bytes must therefore be written out.
  if (size != 0 && bytes->size() != size) {
    return Invalid(std::string("\"") + member + "\" must be " + std::to_string(size) + " bytes, not " +
                   std::to_string(bytes->size()));
  }
  return *bytes;
}

// Optional members: checked only when present.
base::Status OptionalOctets(const Json& key, const char* member, std::size_t size) {
  if (!key.contains(member)) return {};
  auto r = Octets(key, member, size);
  if (!r) return r.error();
  return {};
}

base::Status OptionalString(const Json& key, const char* member) {
  auto it = key.find(member);
  // An absent member passes, but a JSON null does not, because it is present and not a string.
  if (it != key.end() && !it->is_string()) return Invalid(std::string("\"") + member + "\" must be a string");
  return {};
}

base::Status OptionalStrings(const Json& key, const char* member) {
  auto it = key.find(member);
  if (it == key.end()) return {};
  if (!it->is_array()) return Invalid(std::string("\"") + member + "\" must be an array of strings");
  for (const auto& e : *it) {
    if (!e.is_string()) return Invalid(std::string("\"") + member + "\" must be an array of strings");
  }
  return {};
}

// OpenSSL decodes the uncompressed point on the named curve and runs the
// full public-key check (on the curve, not the point at infinity).
bool PointOnCurve(const char* group, const std::string& x, const std::string& y) {
  // The byte 4 marks an uncompressed point and is followed by x and y, which makes 65 bytes on
  // P-256. CheckEC has fixed both lengths by now, so the border between x and y falls in the right
  // place.
  std::string point = "\x04" + x + y;
  // The params hold pointers, not copies, so point and this writable copy of the name must live
  // until EVP_PKEY_fromdata has returned.
  std::string group_name = group;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name.data(), 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  // Each step runs only if the one before it succeeded. The free functions accept null, so success
  // and failure share one cleanup.
  bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  if (ok) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    ok = check != nullptr && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
  }
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  // Leave nothing in this thread's error queue for the next TLS call to find.
  ERR_clear_error();
  return ok;
}

base::Status CheckEC(const Json& key) {
  struct Curve {
    const char* crv;
    const char* group;
    std::size_t size;
  };
  // The size is the length of a coordinate in bytes, rounded up: 521 bits need 66.
  static constexpr Curve kCurves[] = {
      {"P-256", "prime256v1", 32}, {"P-384", "secp384r1", 48}, {"P-521", "secp521r1", 66}};
  auto crv = key.find("crv");
  if (crv == key.end()) return Invalid("\"crv\" is missing");
  if (!crv->is_string()) return Invalid("\"crv\" must be a string");
  const std::string& name = crv->get_ref<const std::string&>();
  for (const Curve& c : kCurves) {
    if (name != c.crv) continue;
    auto x = Octets(key, "x", c.size);
    if (!x) return x.error();
    auto y = Octets(key, "y", c.size);
    if (!y) return y.error();
    if (auto st = OptionalOctets(key, "d", c.size); !st.ok()) return st;
    if (!PointOnCurve(c.group, *x, *y)) return Invalid(std::string("the point is not on the curve ") + c.crv);
    return {};
  }
  return Invalid("unsupported EC curve \"" + name + "\"");
}

base::Status CheckRSA(const Json& key) {
  // Size 0 asks for a non-empty member of any length, because these numbers vary with the size of
  // the key.
  if (auto n = Octets(key, "n", 0); !n) return n.error();
  if (auto e = Octets(key, "e", 0); !e) return e.error();
  for (const char* m : {"d", "p", "q", "dp", "dq", "qi"}) {
    if (auto st = OptionalOctets(key, m, 0); !st.ok()) return st;
  }
  return {};
}

base::Status CheckOKP(const Json& key) {
  auto crv = key.find("crv");
  if (crv == key.end()) return Invalid("\"crv\" is missing");
  if (!crv->is_string()) return Invalid("\"crv\" must be a string");
  const std::string& name = crv->get_ref<const std::string&>();
  // Both curves use 32-byte keys, so a single size serves x and d below.
  if (name != "Ed25519" && name != "X25519") return Invalid("unsupported OKP curve \"" + name + "\"");
  if (auto x = Octets(key, "x", 32); !x) return x.error();
  return OptionalOctets(key, "d", 32);
}

}  // namespace

base::Status ValidateJWK(std::string_view text) {
  auto parsed = apiclient::v20231101::ParseJSON(text);
  if (!parsed) return Invalid(parsed.error().message);
  const Json& key = *parsed;
  if (!key.is_object()) return Invalid("not a JSON object");

  // These members are checked whatever the kty, and before it: a key with a numeric "use" and no
  // "kty" is reported for its "use".
  for (const char* m : {"use", "alg", "kid", "x5u"}) {
    if (auto st = OptionalString(key, m); !st.ok()) return st;
  }
  for (const char* m : {"key_ops", "x5c"}) {
    if (auto st = OptionalStrings(key, m); !st.ok()) return st;
  }

  auto kty = key.find("kty");
  if (kty == key.end()) return Invalid("\"kty\" is missing");
  if (!kty->is_string()) return Invalid("\"kty\" must be a string");
  const std::string& type = kty->get_ref<const std::string&>();
  if (type == "EC") return CheckEC(key);
  if (type == "RSA") return CheckRSA(key);
  if (type == "OKP") return CheckOKP(key);
  if (type == "oct") {
    if (auto k = Octets(key, "k", 0); !k) return k.error();
    return {};
  }
  return Invalid("unsupported key type \"" + type + "\"");
}

}  // namespace kestrelon::provider::provisioner
