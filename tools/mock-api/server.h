// The HTTP(S) front of the mock platform: authentication, version check,
// request recording, fault injection and the control API under /_control.
#pragma once

#include <memory>
#include <string>

namespace kestrelon::mockapi {

class Api;

struct Options {
  int port = 0;               // 0 picks a free port
  std::string token;          // the accepted bearer token; empty accepts only tokens from /api/auth
  std::string tls_cert_file;  // PEM chain; with tls_key_file the whole server speaks HTTPS
  std::string tls_key_file;
  std::string client_ca_file;  // PEM roots that client certificates for /api/auth must chain to
  std::string team = "local";  // label in authority domains: <subdomain>.<team>.ca.kestrelon.test
  std::string team_id;         // when set, /api/auth accepts only this team ID
  bool verbose = false;        // one line per request on stderr
};

class MockServer {
 public:
  explicit MockServer(Options options);
  ~MockServer();
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  // Binds 127.0.0.1 and serves on background threads. False with a reason on failure.
  bool Start(std::string* error);
  void Stop();

  int port() const;
  std::string root_url() const;  // http://127.0.0.1:PORT (https with TLS)
  std::string base_url() const;  // root_url() + "/api"
  Api& api();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrelon::mockapi
