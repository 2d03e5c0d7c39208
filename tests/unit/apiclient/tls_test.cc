// The default transport over TLS: peer and host name are verified, private
// roots come from the options or SSL_CERT_FILE, and a client certificate is
// presented for mutual TLS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "apiclient/v20231101/client.h"
#include "loopback_server.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string key_pem, cert_pem;
};

std::string Pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, n);
  BIO_free(b);
  return s;
}
std::string Pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, n);
  BIO_free(b);
  return s;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A P-256 key and a certificate for it, signed by issuer (self-signed when null).
KeyCert Make(const char* cn, const KeyCert* issuer, const char* san, bool ca) {
  KeyCert kc;
  kc.key = EVP_EC_gen("P-256");
  kc.cert = X509_new();
  X509_set_version(kc.cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(kc.cert), 3600);
  X509_set_pubkey(kc.cert, kc.key);
  X509_NAME* name = X509_get_subject_name(kc.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert : kc.cert;
  X509_set_issuer_name(kc.cert, X509_get_subject_name(issuer_cert));
  AddExt(kc.cert, issuer_cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) AddExt(kc.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (san) AddExt(kc.cert, issuer_cert, NID_subject_alt_name, san);
  X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256());
  kc.key_pem = Pem(kc.key);
  kc.cert_pem = Pem(kc.cert);
  return kc;
}

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new KeyCert(Make("test root", nullptr, nullptr, true));
    server_cert_ = new KeyCert(Make("server", ca_, "IP:127.0.0.1", false));
    client_cert_ = new KeyCert(Make("client", ca_, nullptr, false));
  }
  void SetUp() override {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca_->cert);
    // The server asks for, and requires, a client certificate from our root.
    server_ = std::make_unique<httplib::SSLServer>(server_cert_->cert, server_cert_->key, store);
    server_->Get(".*",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    running_ = std::make_unique<test_support::RunningServer>(*server_);
    port_ = running_->port();
  }
  void TearDown() override { running_.reset(); }
  base::Result<Response> Get(std::shared_ptr<HttpRequestDoer> doer, const std::string& host = "127.0.0.1") {
    auto c = NewClient("https://" + host + ":" + std::to_string(port_) + "/api", {WithHTTPClient(std::move(doer))});
    return (*c)->GetAuthorities(base::Context::Background(), {});
  }
  CurlDoerOptions Mutual() {
    CurlDoerOptions o;
    o.ca_pem = ca_->cert_pem;
    o.client_cert_pem = client_cert_->cert_pem;
    o.client_key_pem = client_cert_->key_pem;
    return o;
  }

  static KeyCert *ca_, *server_cert_, *client_cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<test_support::RunningServer> running_;
  int port_ = 0;
};
KeyCert* TLSTest::ca_;
KeyCert* TLSTest::server_cert_;
KeyCert* TLSTest::client_cert_;

TEST_F(TLSTest, MutualTLSWithPrivateRoot) {
  auto resp = Get(std::make_shared<CurlDoer>(Mutual()));
  ASSERT_TRUE(resp.ok()) << resp.error().message;
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->body, "secure");
}

TEST_F(TLSTest, RefusesWhatCannotBeVerified) {
  // The system roots do not know our test root.
  auto untrusted = Get(NewDefaultDoer());
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
  // The certificate names 127.0.0.1, not localhost.
  auto wrong_name = Get(std::make_shared<CurlDoer>(Mutual()), "localhost");
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_NE(wrong_name.error().message.find("localhost"), std::string::npos) << wrong_name.error().message;
  // Without a client certificate the server ends the handshake.
  CurlDoerOptions no_client;
  no_client.ca_pem = ca_->cert_pem;
  EXPECT_FALSE(Get(std::make_shared<CurlDoer>(no_client)).ok());
}

TEST_F(TLSTest, HonoursSSLCertFile) {
  char path[] = "/tmp/apiclient-ca-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, ca_->cert_pem.data(), ca_->cert_pem.size()), static_cast<ssize_t>(ca_->cert_pem.size()));
  close(fd);
  const char* old = std::getenv("SSL_CERT_FILE");
  std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", path, 1);
  CurlDoerOptions o = Mutual();
  o.ca_pem.reset();  // roots from the environment only
  auto doer = std::make_shared<CurlDoer>(o);
  if (old) {
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  auto resp = Get(doer);
  std::remove(path);
  ASSERT_TRUE(resp.ok()) << resp.error().message;
  EXPECT_EQ(resp->body, "secure");
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
