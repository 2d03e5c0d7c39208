#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "provider/functions/keys.h"
#include "provider/functions/pem.h"
#include "provider/provider.h"
#include "provider/provisioner/jwk.h"
#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"

namespace kestrelon::provider::functions {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The goldens (<key>.jwk) were computed apart from this code, from the
// public keys alone.
TEST(JWKFromPEM, EveryFormOfEachKeyGivesItsPublicJWK) {
  struct Case {
    const char* golden;
    std::vector<const char*> inputs;
  };
  const Case cases[] = {
      {"ec_p256.jwk", {"ec_p256.key", "ec_p256.pub", "root.pem"}},  // SEC1 private key, SPKI, certificate
      {"ec_p384.jwk", {"ec_p384.key", "ec_p384.pub"}},              // PKCS#8
      {"ec_p521.jwk", {"ec_p521.key", "ec_p521.pub"}},              // EC PARAMETERS before the key
      {"rsa2048.jwk", {"rsa2048.key", "rsa2048.pub", "rsa2048_pkcs1.key", "rsa2048_pkcs1.pub"}},
      {"ed25519.jwk", {"ed25519.key", "ed25519.pub"}},
  };
  for (const auto& c : cases) {
    const std::string want = Trimmed(Fixture(c.golden));
    for (const char* input : c.inputs) {
      auto got = JWKFromPEM(Fixture(input));
      ASSERT_TRUE(got.ok()) << input << ": " << got.error().message;
      EXPECT_EQ(*got, want) << input;
      EXPECT_TRUE(provisioner::ValidateJWK(*got).ok()) << input;
      auto kid = JWKThumbprint(*got);
      ASSERT_TRUE(kid.ok());
      EXPECT_NE(got->find("\"kid\":\"" + *kid + "\""), std::string::npos) << input;
      EXPECT_EQ(got->find("\"d\""), std::string::npos) << input << ": a private member leaked";
    }
  }
}

TEST(JWKFromPEM, BadInputIsAnError) {
  const std::string p256 = Fixture("ec_p256.pub");
  // An RSA 2048 SPKI is 294 bytes: its base64 has no padding to end it.
  const std::string rsa = Fixture("rsa2048.pub");
  const std::string body = rsa.substr(rsa.find('\n') + 1, rsa.find("-----END") - rsa.find('\n') - 1);
  struct Case {
    const char* name;
    std::string input;
    std::string error;  // a part of the message
  };
  const Case cases[] = {
      {"not PEM", "hello", "no PEM block found"},
      {"empty", "", "no PEM block found"},
      {"X25519 is no signing key", Fixture("x25519.pub"), "the key type X25519 is not supported"},
      {"curve", Fixture("secp256k1.pub"), "the EC curve secp256k1 is not supported"},
      {"two keys", p256 + Fixture("rsa2048.pub"),
       "more than one key or certificate (\"PUBLIC KEY\" and \"PUBLIC KEY\")"},
      {"a key and its certificate", Fixture("ec_p256.key") + Fixture("root.pem"), "more than one key or certificate"},
      {"bundle", Fixture("root.pem") + Fixture("root.pem"), "more than one key or certificate"},
      {"encrypted", Fixture("ec_p256_encrypted.key"), "the private key is encrypted"},
      {"old-style encrypted",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       "has headers"},
      {"no end line", p256.substr(0, p256.find("-----END")), "has no END line"},
      {"other end label", "-----BEGIN PUBLIC KEY-----\n" + body + "-----END CERTIFICATE-----\n",
       "ends with another label"},
      {"not base64", "-----BEGIN PUBLIC KEY-----\nAB$D\n-----END PUBLIC KEY-----\n", "is not valid base64"},
      {"truncated base64", "-----BEGIN PUBLIC KEY-----\nABC\n-----END PUBLIC KEY-----\n", "is not valid base64"},
      {"not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "is not a valid PUBLIC KEY"},
      {"key with trailing bytes", "-----BEGIN PUBLIC KEY-----\n" + body + "AAAA\n-----END PUBLIC KEY-----\n",
       "is not a valid PUBLIC KEY"},
      {"certificate that is no certificate", "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n",
       "is not a valid X.509 certificate"},
      {"unsupported block", "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n",
       "holds no key this function reads"},
      {"parameters alone", "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n",
       "EC parameters but no key"},
  };
  for (const auto& c : cases) {
    auto got = JWKFromPEM(c.input);
    ASSERT_FALSE(got.ok()) << c.name << ": " << *got;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << c.name << ": " << got.error().message;
  }
}

TEST(JWKFromPEM, InputsOfSomeMiB) {
  // Explanatory text around a key, as in a bundle file, and a huge body.
  std::string padding(4 << 20, 'x');
  padding += "\n";
  auto got = JWKFromPEM(padding + Fixture("ed25519.pub") + padding);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, Trimmed(Fixture("ed25519.jwk")));
  std::string huge = "-----BEGIN PUBLIC KEY-----\n" + std::string(4 << 20, 'A') + "\n-----END PUBLIC KEY-----\n";
  EXPECT_FALSE(JWKFromPEM(huge).ok());
}

TEST(JWKThumbprint, RFC7638VectorAndErrors) {
  // RFC 7638, section 3.1; with the members it does not hash, spread over lines.
  const std::string rfc_key = R"({
    "kty": "RSA",
    "n": "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw",
    "e": "AQAB",
    "alg": "RS256",
    "kid": "2011-04-29"
  })";
  auto t = JWKThumbprint(rfc_key);
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(*t, "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");

  struct Case {
    const char* jwk;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "is not valid JSON"},
      {"[1]", "is not a JSON object"},
      {R"({"n":"x","e":"AQAB"})", "has no \"kty\" text"},
      {R"({"kty":"DSA"})", "key type \"DSA\" is not supported"},
      {R"({"kty":"EC","crv":"P-256","x":"abc"})", "the EC JWK has no \"y\" text"},
      {R"({"kty":"RSA","n":1,"e":"AQAB"})", "the RSA JWK has no \"n\" text"},
      {R"({"kty":"oct","k":""})", "the oct JWK has no \"k\" text"},
  };
  for (const auto& c : cases) {
    auto got = JWKThumbprint(c.jwk);
    ASSERT_FALSE(got.ok()) << c.jwk;
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << c.jwk << ": " << got.error().message;
  }
}

// openssl prints the digest in upper case with colons; the platform writes
// lower-case hex without separators.
std::string PlatformForm(const std::string& openssl_line) {
  std::string out;
  for (char c : openssl_line.substr(openssl_line.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
  return out;
}

TEST(CertificateFingerprint, MatchesOpenSSLInThePlatformsForm) {
  const std::string want = PlatformForm(Fixture("root.fingerprint"));
  ASSERT_EQ(want.size(), 64u);
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // empty: an error
  };
  const Case cases[] = {
      {"certificate", Fixture("root.pem"), want},
      {"first certificate of a chain", Fixture("root.pem") + "\n" + Fixture("root.pem"), want},
      {"after a key", Fixture("ec_p256.key") + Fixture("root.pem"), want},
      {"no certificate", Fixture("ec_p256.pub"), ""},
      {"not PEM", "root.pem", ""},
      {"corrupt certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", ""},
  };
  for (const auto& c : cases) {
    auto got = CertificateFingerprint(c.input);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParsePEM, BlocksAndTheTextAroundThem) {
  auto blocks = ParsePEM("comment\n" + Fixture("ec_p521.key") + "trailer\r\n");
  ASSERT_TRUE(blocks.ok()) << blocks.error().message;
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].label, "EC PARAMETERS");
  EXPECT_EQ((*blocks)[0].der, std::string("\x06\x05\x2b\x81\x04\x00\x23", 7));
  EXPECT_EQ((*blocks)[1].label, "EC PRIVATE KEY");
}

// Through the framework, as Terraform calls them.
class ProviderFunctions : public ::testing::Test {
 protected:
  tf::fw::Server server{New("test"), "registry.terraform.io/kestrelon/kestrelon"};
  base::Context ctx = server.NewRPCContext();
  tf::fw::DynamicValue Arg(const std::string& s) {
    return {tf::codec::EncodeMsgpack(tf::Value::String(s), tf::Type::String()), ""};
  }
};

TEST_F(ProviderFunctions, DeclaredAndCalled) {
  auto schema = server.GetProviderSchema(ctx);
  ASSERT_TRUE(schema.diagnostics.empty());
  std::vector<std::string> names;
  for (const auto& [n, def] : schema.functions) {
    names.push_back(n);
    EXPECT_FALSE(def.summary.empty()) << n;
    EXPECT_FALSE(def.markdown_description.empty()) << n;
    ASSERT_EQ(def.parameters.size(), 1u) << n;
    EXPECT_FALSE(def.parameters[0].markdown_description.empty()) << n;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"certificate_fingerprint", "jwk_from_pem", "jwk_thumbprint"}));

  auto ok = server.CallFunction(ctx, "certificate_fingerprint", {Arg(Fixture("root.pem"))});
  ASSERT_FALSE(ok.error.has_value()) << ok.error->text;
  auto v = tf::codec::DecodeMsgpack(ok.result.msgpack, tf::Type::String());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->AsString(), PlatformForm(Fixture("root.fingerprint")));

  auto bad = server.CallFunction(ctx, "jwk_from_pem", {Arg("not a key")});
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->argument, 0);
  // Terraform adds `Invalid value for "pem" parameter: ` and the period.
  EXPECT_EQ(bad.error->text, "no PEM block found (a \"-----BEGIN ...-----\" line)");
}

}  // namespace
}  // namespace kestrelon::provider::functions
