// HTTPS and the client-certificate token exchange at /api/auth.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>

#include "certs.h"
#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

namespace fs = std::filesystem;
// Builds a small certificate world on disk, starts an HTTPS mock server on it and checks who may
// trade a client certificate for a token. SetUp issues one root the server knows and one it does
// not, with a client certificate from each. A test picks a certificate by its file name, Exchange
// posts a team and bundle over a connection that presents it, and the reply shows whether the two
// were accepted together. The token from the configuration is checked as a separate way in.
constexpr const char* kTeam = "0b5c9c4e-8f1e-4c39-9d0a-3f0f7e4d2a61";

// Goes from PEM text through a parsed X509 to DER bytes and then base64, the form the bundle
// carries. The input must be a valid PEM certificate.
std::string DerBase64(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A null pointer makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free releases
  // it below.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  std::string out = Base64Encode(std::string(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps tests that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("mockapi-tls-" + RandomHex(6));
    fs::create_directories(dir_);
    CertKeyPem ca = IssueCertificate("Test Root", nullptr, true, 3600);
    // This root is left out of ca.pem, the client CA file the server gets, so what it signs has no
    // chain the server can verify.
    CertKeyPem stranger_ca = IssueCertificate("Other Root", nullptr, true, 3600);
    Write("ca.pem", ca.cert);
    Save("server", IssueCertificate("localhost", &ca, false, 3600, "127.0.0.1", "localhost"));
    client_ = IssueCertificate("team client", &ca, false, 3600);
    Save("client", client_);
    stranger_ = IssueCertificate("stranger", &stranger_ca, false, 3600);
    Save("stranger", stranger_);

    Options options;
    options.token = kToken;
    options.tls_cert_file = Path("server.pem");
    options.tls_key_file = Path("server.key");
    options.client_ca_file = Path("ca.pem");
    options.team_id = kTeam;
    server_ = std::make_unique<MockServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // rfind from position 0 can only match at the start, so this is a prefix test: the server
    // really speaks HTTPS on the loopback address.
    ASSERT_EQ(server_->base_url().rfind("https://127.0.0.1:", 0), 0u);
  }
  void TearDown() override {
    server_->Stop();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file exists in full before
    // its permissions change.
    std::ofstream(Path(name)) << text;
    fs::permissions(Path(name), fs::perms::owner_read | fs::perms::owner_write);
  }
  void Save(const std::string& name, const CertKeyPem& pair) {
    Write(name + ".pem", pair.cert);
    Write(name + ".key", pair.key);
  }

  // A client that trusts the test root and presents the named certificate ("" for none).
  std::unique_ptr<httplib::SSLClient> Client(const std::string& cert) {
    auto c = cert.empty() ? std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port())
                          : std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port(), Path(cert + ".pem"),
                                                                 Path(cert + ".key"));
    c->set_ca_cert_path(Path("ca.pem").c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(10, 0);
    return c;
  }

  // Sends no Authorization header: the certificate is the only credential. Each exchange makes a
  // new client and so a new handshake.
  Reply Exchange(const std::string& cert, const std::string& body) {
    return ToReply(
        Client(cert)->Post("/api/auth", {{"X-Kestrelon-Api-Version", "2023-11-01"}}, body, "application/json"));
  }

  static std::string Body(const std::string& team, const std::vector<std::string>& bundle) {
    return Json{{"teamID", team}, {"bundle", bundle}}.dump();
  }

  fs::path dir_;
  CertKeyPem client_, stranger_;
  std::unique_ptr<MockServer> server_;
};

TEST_F(TlsTest, TrustedClientCertificateGetsAWorkingToken) {
  Reply r = Exchange("client", Body(kTeam, {DerBase64(client_.cert)}));
  ASSERT_EQ(r.status, 201) << r.text;
  std::string token = r.body["token"];
  ASSERT_FALSE(token.empty());
  // The token is used without a certificate, so it must be enough on its own. The request with
  // another token shows that the endpoint does check it.
  auto c = Client("");
  EXPECT_EQ(c->Get("/api/collections", ApiHeaders(token))->status, 200);
  EXPECT_EQ(c->Get("/api/collections", ApiHeaders("other"))->status, 401);
}

TEST_F(TlsTest, ExchangeIsRefused) {
  struct Case {
    const char* name;
    std::string cert;
    std::string body;
    int status;
  };
  // Input that cannot be read gives 400, and well-formed input that proves nothing gives 401. For
  // example, the team "team" is not a UUID and gives 400, while another valid UUID gives 401.
  const Case cases[] = {
      {"no client certificate", "", Body(kTeam, {DerBase64(client_.cert)}), 401},
      {"untrusted certificate", "stranger", Body(kTeam, {DerBase64(stranger_.cert)}), 401},
      {"bundle of another certificate", "client", Body(kTeam, {DerBase64(stranger_.cert)}), 401},
      {"empty bundle", "client", Body(kTeam, {}), 401},
      {"other team", "client", Body("7e1cf3ad-6a43-4b7a-a8a1-2b1b9bdc0f00", {DerBase64(client_.cert)}), 401},
      {"team not a UUID", "client", Body("team", {DerBase64(client_.cert)}), 400},
      {"bundle not base64", "client", Body(kTeam, {"***"}), 400},
      {"malformed JSON", "client", "{\"teamID\":", 400},
  };
  for (const auto& c : cases) {
    Reply r = Exchange(c.cert, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    // A failed handshake would leave status 0 and a null body, so even the untrusted certificate
    // has to be refused by an HTTP reply with a JSON message.
    EXPECT_TRUE(r.body.contains("message")) << c.name;
  }
}

TEST_F(TlsTest, ConfiguredTokenWorksWithoutClientCertificate) {
  auto c = Client("");
  auto r = c->Get("/api/collections", ApiHeaders());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(MockApiTest, ExchangeNeedsTls) {
  // The base fixture's server has no TLS files, so the connection can carry no client certificate,
  // whatever the bundle says.
  Reply r = ToReply(client_->Post("/api/auth", {{"X-Kestrelon-Api-Version", "2023-11-01"}},
                                  Json{{"teamID", kTeam}, {"bundle", {"AAAA"}}}.dump(), "application/json"));
  EXPECT_EQ(r.status, 401);
}

}  // namespace
}  // namespace kestrelon::mockapi
