// ENGINE_* is deprecated in OpenSSL 3.0; gRPC loads keys through it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>
#include <vector>

#include "tf/plugin/tls.h"

namespace tf::plugin {
namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// Decodes standard base64 without padding (what go-plugin does with field 6).
std::string DecodeRawStd(std::string s) {
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  EXPECT_GE(n, 0);
  size_t pad = s.size() - s.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

TEST(Base64RawStd, MatchesStandardEncodingWithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {std::string("\xfb\xff\xfe", 3), "+//+"},  // the +/ alphabet, not URL-safe
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64RawStd(in), want) << in;
}

TEST(Handshake, LineFormatForEveryTransport) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error().message;
  struct Case {
    std::string network, address;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"unix", "/tmp/plugin-abc123/plugin.sock", true},
      {"unix", "/tmp/plugin-abc123/plugin.sock", false},
      {"tcp", "127.0.0.1:41234", true},
      {"tcp", "127.0.0.1:41234", false},
  };
  for (const Case& c : cases) {
    std::string line = HandshakeLine(6, c.network, c.address, c.tls ? cert->cert_der : "");
    auto fields = Split(line, '|');
    ASSERT_EQ(fields.size(), 6u) << line;
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "6");
    EXPECT_EQ(fields[2], c.network);
    EXPECT_EQ(fields[3], c.address);
    EXPECT_EQ(fields[4], "grpc");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (!c.tls) {
      EXPECT_EQ(fields[5], "");
      continue;
    }
    EXPECT_EQ(fields[5].find('='), std::string::npos) << "no padding allowed";
    EXPECT_EQ(DecodeRawStd(fields[5]), cert->cert_der);
  }
}

TEST(Handshake, CertificateIsWhatTerraformAccepts) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert->cert_der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cert_der.size()));
  ASSERT_NE(x, nullptr);
  // SAN DNS:localhost is mandatory: Terraform verifies the name "localhost".
  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  // EKU must include serverAuth.
  EXPECT_TRUE(X509_get_extended_key_usage(x) & XKU_SSL_SERVER);
  // Valid already (backdated), self-signed.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(x)), 0);
  EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(x)), 0);
  EVP_PKEY* key = X509_get0_pubkey(x);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_verify(x, key), 1);
  // The certificate is its own root on Terraform's side: a CA that may sign,
  // with the same name as subject and issuer, on P-256, valid for 262980 h.
  EXPECT_EQ(X509_check_ca(x), 1);
  EXPECT_EQ(X509_get_key_usage(x),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  EXPECT_TRUE(X509_get_extended_key_usage(x) & XKU_SSL_CLIENT);
  char subject[128];
  X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Terraform plugin/CN=localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  EXPECT_EQ(EVP_PKEY_is_a(key, "EC"), 1);
  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  EXPECT_EQ(static_cast<long>(days) * 86400 + seconds, 262980L * 3600 + 30);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  EXPECT_EQ(ASN1_STRING_length(serial), 16);
  EXPECT_EQ(serial->type, V_ASN1_INTEGER) << "a positive serial";
  // The certificate carries the public half of the key handed to gRPC.
  BIO* bio = BIO_new_mem_buf(cert->key_pem.data(), static_cast<int>(cert->key_pem.size()));
  EVP_PKEY* private_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(private_key, nullptr);
  EXPECT_EQ(X509_check_private_key(x, private_key), 1);
  EVP_PKEY_free(private_key);
  X509_free(x);

  auto other = GenerateServerCertificate();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->cert_der, cert->cert_der) << "a fresh certificate per start";
  EXPECT_NE(other->key_pem, cert->key_pem);
}

// gRPC loads "engine:<id>:<key>" through ENGINE_by_id and
// ENGINE_load_private_key; what it gets must be the latest certificate's key.
TEST(Handshake, ServerKeyForGrpcHandsOutTheLatestKey) {
  auto first = GenerateServerCertificate();
  auto second = GenerateServerCertificate();
  ASSERT_TRUE(first.ok() && second.ok());
  ServerKeyForGrpc(*first);
  const std::string ref = ServerKeyForGrpc(*second);
  ASSERT_EQ(ref.rfind("engine:", 0), 0u) << "OpenSSL without engines would get the PEM: " << ref;
  const size_t colon = ref.find(':', 7);
  ASSERT_NE(colon, std::string::npos) << ref;
  ENGINE* e = ENGINE_by_id(ref.substr(7, colon - 7).c_str());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_init(e), 1);
  const std::vector<std::pair<std::string, const ServerCertificate*>> cases = {
      {ref.substr(colon + 1), &*second},
      {"another", nullptr},
  };
  for (const auto& [key_id, want] : cases) {
    EVP_PKEY* got = ENGINE_load_private_key(e, key_id.c_str(), nullptr, nullptr);
    ERR_clear_error();
    if (!want) {
      EXPECT_EQ(got, nullptr) << key_id;
      continue;
    }
    ASSERT_NE(got, nullptr) << key_id;
    EXPECT_EQ(EVP_PKEY_eq(got, want->key.get()), 1) << key_id;
    EXPECT_NE(EVP_PKEY_eq(got, first->key.get()), 1) << key_id;
    EVP_PKEY_free(got);
  }
  ENGINE_finish(e);
  ENGINE_free(e);
}

// Whether OpenSSL would currently take EC keys' methods from an engine.
bool EcMethodsFromAnEngine() {
  ENGINE* e = ENGINE_get_pkey_meth_engine(EVP_PKEY_EC);
  if (e) ENGINE_finish(e);
  return e != nullptr;
}

// gRPC parses our certificate and Terraform's while DirectEcKeyDecoding is
// alive, and the handshake checks Terraform's signature with the key read
// then. Afterwards nothing in the process may take EC methods from our
// engine: not after gRPC made it a default for everything (it does so with
// the engine it loads the key from), nor when libcurl's OpenSSL set-up
// registers every engine.
TEST(Handshake, DirectEcKeyDecodingReadsTheSameKeyAndEndsCleanly) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  const std::string ref = ServerKeyForGrpc(*cert);
  ASSERT_EQ(ref.rfind("engine:", 0), 0u) << ref;
  X509* parsed = nullptr;
  {
    DirectEcKeyDecoding direct;
    ASSERT_TRUE(direct.active());
    EXPECT_TRUE(EcMethodsFromAnEngine());
    const auto* p = reinterpret_cast<const unsigned char*>(cert->cert_der.data());
    parsed = d2i_X509(nullptr, &p, static_cast<long>(cert->cert_der.size()));
    ASSERT_NE(parsed, nullptr);
    ENGINE* e = ENGINE_by_id(ref.substr(7, ref.find(':', 7) - 7).c_str());
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ENGINE_init(e), 1);
    EXPECT_EQ(ENGINE_set_default(e, ENGINE_METHOD_ALL), 1);
    ENGINE_finish(e);
    ENGINE_free(e);
  }
  EXPECT_FALSE(EcMethodsFromAnEngine());
  ENGINE_register_all_complete();
  EXPECT_FALSE(EcMethodsFromAnEngine());

  EVP_PKEY* pub = X509_get0_pubkey(parsed);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pub, cert->key.get()), 1);
  const std::string message = "what the handshake signs";
  std::vector<unsigned char> sig(128);
  size_t sig_len = sig.size();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, cert->key.get()), 1);
  ASSERT_EQ(
      EVP_DigestSign(md, sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(message.data()), message.size()),
      1);
  const std::vector<std::pair<std::string, int>> cases = {{message, 1}, {message + "!", 0}};
  for (const auto& [text, want] : cases) {
    EVP_MD_CTX_reset(md);
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub), 1);
    EXPECT_EQ(
        EVP_DigestVerify(md, sig.data(), sig_len, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
        want)
        << text;
    ERR_clear_error();
  }
  EVP_MD_CTX_free(md);
  X509_free(parsed);
}

TEST(Handshake, ProtocolVersionNegotiation) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"5,6", true}, {"6,5", true}, {"6", true},     {" 5 , 6 ", true},
      {"", true},    {"5", false},  {"7,16", false}, {"56", false},
  };
  for (const auto& [list, want] : cases) EXPECT_EQ(OffersProtocolVersion(list, 6), want) << "'" << list << "'";
}

}  // namespace
}  // namespace tf::plugin
