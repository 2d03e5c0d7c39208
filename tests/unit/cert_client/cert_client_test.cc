/*
 * Exercises the client that trades a certificate and key for an API token and then sends that
 * token with its requests. Most tests put fakes into the options: one answers the token exchange
 * and the other records the Authorization header of API calls, so that the token issued can be
 * compared with the token sent. The lifetime context in the options ends a hanging exchange and
 * stops renewals. The last two tests connect to local TLS servers instead, with trust set through
 * SSL_CERT_FILE, which the whole process shares.
 */
#include "provider/cert_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "api.h"
#include "certs.h"
#include "server.h"

namespace kestrelon::provider {
namespace {

namespace api = apiclient::v20231101;
using mockapi::CertKeyPem;
using mockapi::IssueCertificate;

// Has to be a well-formed UUID, since other team ids are turned down before the exchange is
// called.
constexpr char kTeam[] = "0b0f7c1e-3d6a-4b8e-9a51-2f3c4d5e6f70";

std::string Pem(EVP_PKEY* key, bool private_part) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher or password is given, so a private key is written unencrypted.
  if (private_part)
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  // data points into memory that the BIO still owns, so the bytes are copied into out before
  // BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// A self-signed certificate for a key of the given algorithm.
CertKeyPem SelfSigned(const char* algorithm) {
  // The extra argument depends on the key type: a bit count for RSA, a curve name for EC, none for
  // the rest. The function is variadic, so the RSA size must really be a size_t; a plain int would
  // not be converted.
  EVP_PKEY* key = std::string(algorithm) == "RSA"  ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                  : std::string(algorithm) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                                   : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Both times are offsets in seconds from now, which makes the certificate valid at once and for
  // one hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // The name belongs to cert and is not freed here. Setting it as the issuer too makes subject and
  // issuer equal, as a self-signed certificate needs.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("client"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  const bool ed = std::string(algorithm) == "ED25519";
  // Signing comes last because the signature covers the fields set above. Ed25519 does its own
  // hashing and OpenSSL wants a null digest for it, while RSA and EC sign a SHA-256 hash.
  X509_sign(cert, key, ed ? nullptr : EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  CertKeyPem out{std::string(data, static_cast<size_t>(n)), Pem(key, true)};
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Answers every exchange from a script and records what it was sent.
class FakeExchange : public api::HttpRequestDoer {
 public:
  struct Reply {
    int status;
    std::string body;
  };
  explicit FakeExchange(std::vector<Reply> replies) : replies_(std::move(replies)) {}
  base::Result<api::Response> Do(const base::Context&, const api::Request& req) override {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    // The request is stored first, so size() - 1 is its index. Replies are used in order and the
    // last one repeats: with three replies, the fifth request gets the third. The script must hold
    // at least one reply, or there is nothing to index.
    const Reply& r = replies_[std::min(requests_.size() - 1, replies_.size() - 1)];
    api::Response resp;
    resp.status_code = r.status;
    resp.body = r.body;
    return resp;
  }
  std::vector<api::Request> requests() {
    std::lock_guard lock(mu_);
    // A copy made under the lock, so a test can look at it while renewals are still adding
    // requests.
    return requests_;
  }

 private:
  // Guards requests_, which can grow on another thread while the test reads it. replies_ is filled
  // by the constructor and only read afterwards.
  std::mutex mu_;
  std::vector<Reply> replies_;
  std::vector<api::Request> requests_;
};

// Records the Authorization header of every API request.
class RecordingDoer : public api::HttpRequestDoer {
 public:
  base::Result<api::Response> Do(const base::Context&, const api::Request& req) override {
    std::lock_guard lock(mu_);
    auth_.push_back(req.header.Get("Authorization"));
    api::Response resp;
    resp.status_code = 200;
    resp.body = "{}";
    return resp;
  }
  // Entries are in order of arrival, which the renewal test relies on when it looks at the last
  // one.
  std::vector<std::string> auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> auth_;
};

// Holds a key pair and the two fakes, shared with the client so that the test can inspect them
// afterwards. exchange starts out null: a test assigns it before calling Options(), which copies
// the pointer, or sets exchange_doer in the result.
struct Fixture {
  CertKeyPem pair = SelfSigned("EC");
  std::shared_ptr<FakeExchange> exchange;
  std::shared_ptr<RecordingDoer> api = std::make_shared<RecordingDoer>();
  CertClientOptions Options() {
    CertClientOptions o;
    o.exchange_doer = exchange;
    o.api_doer = api;
    return o;
  }
};

TEST(CertClientTest, ExchangeOutcomes) {
  struct Case {
    std::string name;
    std::string team;
    FakeExchange::Reply reply;
    std::string want_error;  // empty: success
    std::string want_auth;   // Authorization sent on a later request
    // Zero when the input is turned down before a request goes out.
    size_t want_exchanges;
  };
  // The details in an error are the message field of a JSON body, or else the body text itself.
  // Braced and urn:uuid: forms count as valid UUIDs. A 201 reply without a token still succeeds,
  // and later requests then carry "Bearer " with nothing after the space.
  const std::vector<Case> cases = {
      {"token stored", kTeam, {201, R"({"token":"t-1"})"}, "", "Bearer t-1", 1},
      {"braced uuid", std::string("{") + kTeam + "}", {201, R"({"token":"t-2"})"}, "", "Bearer t-2", 1},
      {"urn uuid", std::string("urn:uuid:") + kTeam, {201, R"({"token":"t-3"})"}, "", "Bearer t-3", 1},
      {"reply without token", kTeam, {201, R"({"message":"ok"})"}, "", "Bearer ", 1},
      {"team id not a uuid", "team-42", {201, R"({"token":"x"})"}, "team-id argument must be a valid UUID", "", 0},
      {"rejected with message",
       kTeam,
       {401, R"({"message":"certificate expired"})"},
       "Failed to create Kestrelon API token with provided client certificate - the certificate may be expired or "
       "invalid. Response: 401. Details: certificate expired",
       "",
       1},
      {"rejected with text",
       kTeam,
       {502, "upstream timeout"},
       "Failed to create Kestrelon API token with provided client certificate - the certificate may be expired or "
       "invalid. Response: 502. Details: upstream timeout",
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture s;
    s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{c.reply});
    auto client = ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", c.team, s.pair.cert,
                                          s.pair.key, s.Options());
    // Checked ahead of the error branch, so that failing cases have their exchanges counted too.
    EXPECT_EQ(s.exchange->requests().size(), c.want_exchanges);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error().message, c.want_error);
      continue;
    }
    ASSERT_TRUE(client.ok()) << client.error().message;
    // This call goes through the recorder and gives auth() its single entry.
    ASSERT_TRUE((*client)->GetCollection(base::Context::Background(), "c", {}).ok());
    EXPECT_EQ(s.api->auth(), std::vector<std::string>{c.want_auth});
  }
}

TEST(CertClientTest, ReplyThatIsNotJSONIsTheDecoderError) {
  Fixture s;
  // The status reports success, so the failure has to come from parsing the body.
  s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{{201, "<html>"}});
  auto client = ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", kTeam, s.pair.cert,
                                        s.pair.key, s.Options());
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().message.find("invalid character"), std::string::npos) << client.error().message;
}

TEST(CertClientTest, ExchangeRequestShape) {
  const CertKeyPem ca = IssueCertificate("root", nullptr, true, 3600);
  const CertKeyPem leaf = IssueCertificate("leaf", &ca, false, 3600);
  // A base that ends in /api/ must give /api/auth without a doubled slash, and a bare host gives
  // /auth.
  for (const std::string server : {"https://api.test/api", "https://api.test/api/", "https://api.test"}) {
    SCOPED_TRACE(server);
    Fixture s;
    s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{{201, R"({"token":"t"})"}});
    auto client =
        ApiClientWithClientCert(base::Context::Background(), server, kTeam, leaf.cert + ca.cert, leaf.key, s.Options());
    ASSERT_TRUE(client.ok()) << client.error().message;
    auto reqs = s.exchange->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, server == "https://api.test" ? "https://api.test/auth" : "https://api.test/api/auth");
    EXPECT_EQ(r.header.Get("X-Kestrelon-Api-Version"), "2023-11-01");
    EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
    // The exchange is what obtains the token, so there is none to send yet.
    EXPECT_FALSE(r.header.Has("Authorization"));
    auto body = nlohmann::json::parse(*r.body);
    // The parsed object does not show the order of keys in the text, so the raw body is compared:
    // teamID comes first, and its quoted name with the brace and colon is 10 characters.
    EXPECT_EQ(r.body->substr(0, 10), R"({"teamID":)");
    EXPECT_EQ(body["teamID"], kTeam);
    ASSERT_EQ(body["bundle"].size(), 2u);
    // Leaf first, as written; standard base64 of the DER bytes.
    auto der = [](const std::string& pem) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      unsigned char* out = nullptr;
      // Because out is null, i2d_X509 allocates the buffer itself and moves on no pointer of ours;
      // the caller frees it with OPENSSL_free.
      int n = i2d_X509(x, &out);
      std::string raw(reinterpret_cast<char*>(out), static_cast<size_t>(n));
      OPENSSL_free(out);
      X509_free(x);
      BIO_free(bio);
      // Base64 writes 4 characters for each started group of 3 bytes, so 100 bytes need 4 * 34 =
      // 136. EVP_EncodeBlock also writes a closing zero, which lands on the string's own
      // terminator.
      std::string b64(4 * ((raw.size() + 2) / 3), '\0');
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), reinterpret_cast<const unsigned char*>(raw.data()),
                      static_cast<int>(raw.size()));
      return b64;
    };
    EXPECT_EQ(body["bundle"][0], der(leaf.cert));
    EXPECT_EQ(body["bundle"][1], der(ca.cert));
  }
}

TEST(CertClientTest, KeyPairChecks) {
  const CertKeyPem rsa = SelfSigned("RSA"), ec = SelfSigned("EC"), ed = SelfSigned("ED25519");
  struct Case {
    std::string name, cert, key, want_error;
  };
  // The freshly made EC key has the right type but belongs to another certificate, while the RSA
  // key differs in type, and each mismatch has its own message. Switched inputs and a certificate
  // given as the key are also told apart from input without any PEM.
  const std::vector<Case> cases = {
      {"rsa", rsa.cert, rsa.key, ""},
      {"ecdsa", ec.cert, ec.key, ""},
      {"ed25519", ed.cert, ed.key, ""},
      {"key of another certificate", ec.cert, SelfSigned("EC").key, "tls: private key does not match public key"},
      {"key of another type", ec.cert, rsa.key, "tls: private key type does not match public key type"},
      {"no pem at all", "not pem", ec.key, "tls: failed to find any PEM data in certificate input"},
      {"inputs switched", ec.key, ec.cert,
       "tls: failed to find certificate PEM data in certificate input, but did find a private key; PEM inputs may "
       "have been switched"},
      {"certificate as key", ec.cert, ec.cert,
       "tls: found a certificate rather than a key in the PEM for the private key"},
      {"empty key", ec.cert, "", "tls: failed to find any PEM data in key input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture s;
    s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{{201, R"({"token":"t"})"}});
    auto client =
        ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", kTeam, c.cert, c.key, s.Options());
    if (c.want_error.empty()) {
      EXPECT_TRUE(client.ok()) << client.error().message;
    } else {
      ASSERT_FALSE(client.ok());
      EXPECT_EQ(client.error().message, c.want_error);
      EXPECT_TRUE(s.exchange->requests().empty()) << "no traffic before the key pair is valid";
    }
  }
}

TEST(CertClientTest, RenewalReplacesTheTokenWhileRequestsRun) {
  Fixture s;
  // The last reply repeats, so however many renewals run, exchanges from the third on return
  // token-3.
  s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{
      {201, R"({"token":"token-1"})"}, {201, R"({"token":"token-2"})"}, {201, R"({"token":"token-3"})"}});
  auto options = s.Options();
  options.renewal_delay = std::chrono::milliseconds(30);
  // A context of the test's own, so that it can end the renewals itself.
  options.lifetime = base::Context::Background().WithCancel();
  auto client = ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", kTeam, s.pair.cert,
                                        s.pair.key, options);
  ASSERT_TRUE(client.ok()) << client.error().message;
  std::vector<std::thread> threads;
  // Each thread sleeps for at least 50 ms in total, longer than the 30 ms renewal delay, so
  // requests are under way when a token is replaced.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        (void)(*client)->GetCollection(base::Context::Background(), "c", {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& t : threads) t.join();
  // Not once but again and again, for as long as the provider lives.
  for (int i = 0; i < 400 && s.exchange->requests().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (void)(*client)->GetCollection(base::Context::Background(), "c", {});
  options.lifetime.Cancel();
  // The worker threads are joined by now, so the last entry belongs to the request made just
  // above.
  const auto seen = s.api->auth();
  // How many requests each token serves depends on timing, so the first token only has to appear
  // somewhere.
  EXPECT_TRUE(std::set<std::string>(seen.begin(), seen.end()).count("Bearer token-1"));
  EXPECT_EQ(seen.back(), "Bearer token-3");
  EXPECT_GE(s.exchange->requests().size(), 3u);
}

// An exchange that never answers until its contexts are cancelled.
class SilentExchange : public api::HttpRequestDoer {
 public:
  base::Result<api::Response> Do(const base::Context& ctx, const api::Request& req) override {
    // At most 1000 polls of 5 ms, about 5 seconds, so a cancellation that never arrives ends in a
    // different error and not in a stuck test.
    for (int i = 0; i < 1000; ++i) {
      // Either context may be the one that is cancelled, the argument or the one carried by the
      // request, so both are polled.
      if (ctx.Cancelled() || req.context.Cancelled()) return base::Error{"context canceled"};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return base::Error{"no answer"};
  }
};

TEST(CertClientTest, StoppingTheProviderEndsAnExchangeThatHangs) {
  Fixture s;
  auto options = s.Options();
  options.exchange_doer = std::make_shared<SilentExchange>();
  options.lifetime = base::Context::Background().WithCancel();
  // The call below blocks inside the exchange, so the cancellation has to come from another
  // thread.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    options.lifetime.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto client = ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", kTeam, s.pair.cert,
                                        s.pair.key, options);
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  stopper.join();
  ASSERT_FALSE(client.ok());
  // This text separates a cancelled exchange from one where the fake gave up with "no answer".
  EXPECT_EQ(client.error().message, "context canceled");
  EXPECT_LT(took, std::chrono::seconds(2));  // generous; the fake gives up after 5 s
}

TEST(CertClientTest, NoRenewalOnceTheProviderStops) {
  Fixture s;
  s.exchange = std::make_shared<FakeExchange>(std::vector<FakeExchange::Reply>{{201, R"({"token":"t"})"}});
  auto options = s.Options();
  options.renewal_delay = std::chrono::milliseconds(50);
  options.lifetime = base::Context::Background().WithCancel();
  auto client = ApiClientWithClientCert(base::Context::Background(), "https://api.test/api", kTeam, s.pair.cert,
                                        s.pair.key, options);
  ASSERT_TRUE(client.ok());
  // Cancelled right after creation, inside the 50 ms delay. The 150 ms sleep then leaves time for
  // about three renewals, yet only the first exchange may be counted.
  options.lifetime.Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(s.exchange->requests().size(), 1u);
}

// Over real mutual TLS against the stand-in: the server's certificate is
// trusted through SSL_CERT_FILE and the client certificate must chain to
// the stand-in's trusted root.
class CertClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("cert-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Server and client certificates come from separate roots, so trust in one side does not carry
    // over to the other.
    server_ca_ = IssueCertificate("server-root", nullptr, true, 3600);
    server_ = IssueCertificate("localhost", &server_ca_, false, 3600, "127.0.0.1", "localhost");
    client_ca_ = IssueCertificate("client-root", nullptr, true, 3600);
    client_ = IssueCertificate("client", &client_ca_, false, 3600);
    // The leaf comes before its root, the order OpenSSL expects in a certificate chain file.
    Write("server.pem", server_.cert + server_ca_.cert);
    Write("server.key", server_.key);
    Write("client-ca.pem", client_ca_.cert);
    Write("trust.pem", server_ca_.cert);
  }
  // The environment variable outlives the test, so it is cleared here; otherwise it would point
  // later tests at a deleted file.
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string File(const std::string& name) { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  CertKeyPem server_ca_, server_, client_ca_, client_;
};

TEST_F(CertClientTlsTest, ExchangesOverMutualTLS) {
  mockapi::Options o;
  o.tls_cert_file = File("server.pem");
  o.tls_key_file = File("server.key");
  o.client_ca_file = File("client-ca.pem");
  mockapi::MockServer server(o);
  std::string err;
  ASSERT_TRUE(server.Start(&err)) << err;
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/api";

  ::setenv("SSL_CERT_FILE", File("trust.pem").c_str(), 1);
  // No options are passed, so neither fake is involved and both the exchange and the later API
  // call reach the server.
  auto client = ApiClientWithClientCert(base::Context::Background(), url, kTeam, client_.cert, client_.key);
  ASSERT_TRUE(client.ok()) << client.error().message;
  // Shows that the server accepts the token from the exchange on an ordinary request.
  auto resp = (*client)->ListCollections(base::Context::Background(), {});
  ASSERT_TRUE(resp.ok()) << resp.error().message;
  EXPECT_EQ(resp->status_code, 200) << resp->body;

  // A certificate that the stand-in does not trust is refused.
  const CertKeyPem stranger = SelfSigned("EC");
  // SSL_CERT_FILE is still set at this point, so the server remains trusted and the client
  // certificate is the only thing that changed.
  auto refused = ApiClientWithClientCert(base::Context::Background(), url, kTeam, stranger.cert, stranger.key);
  ASSERT_FALSE(refused.ok());

  // Without trust in the server's root the exchange fails verification.
  ::unsetenv("SSL_CERT_FILE");
  // The accepted client pair again, so missing trust in the server is the one difference from the
  // first call.
  auto untrusted = ApiClientWithClientCert(base::Context::Background(), url, kTeam, client_.cert, client_.key);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
  server.Stop();
}

TEST_F(CertClientTlsTest, RefusesServersBelowTLS12) {
  // Sets up a server that speaks TLS 1.1 at most. Security level 0 is needed because OpenSSL's
  // stricter levels can rule these old versions out even when they are configured. Returning true
  // tells httplib that the setup succeeded.
  httplib::SSLServer old([&](SSL_CTX& ctx) {
    SSL_CTX_set_security_level(&ctx, 0);
    SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
    SSL_CTX_use_certificate_chain_file(&ctx, File("server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(&ctx, File("server.key").c_str(), SSL_FILETYPE_PEM);
    return true;
  });
  std::atomic<int> hits{0};
  // The handler would give out a usable token, so a client that did connect would succeed and be
  // noticed.
  old.Post("/api/auth", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 201;
    res.set_content(R"({"token":"t"})", "application/json");
  });
  // Binding before the thread starts makes the port known, and the socket ready, before the client
  // tries to connect.
  const int port = old.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { old.listen_after_bind(); });
  ::setenv("SSL_CERT_FILE", File("trust.pem").c_str(), 1);
  // The server's root is trusted here, which leaves the protocol version as the reason to fail.
  auto client =
      ApiClientWithClientCert(base::Context::Background(), "https://localhost:" + std::to_string(port) + "/api", kTeam,
                              client_.cert, client_.key);
  EXPECT_FALSE(client.ok());
  // No request may reach the handler: the connection has to end in the handshake, before the team
  // id and certificates are sent.
  EXPECT_EQ(hits.load(), 0);
  // Makes listen_after_bind return, without which the join would wait forever.
  old.stop();
  serving.join();
}

}  // namespace
}  // namespace kestrelon::provider
