// A mock server on a free port and a plain client that speaks to it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>

#include "server.h"
#include "support.h"

namespace kestrelon::mockapi {

// Runs a fresh mock server for each test and hands every HTTP answer back as one plain value:
// status, parsed JSON, raw text and headers. SetUp starts the server before it builds the client,
// because the client's address comes from the running server. Call goes below /api with the API
// headers by default, Control goes below /_control without them, and both pass their result
// through ToReply. The two pattern helpers check the shape of ids and timestamps.
struct Reply {
  int status = 0;  // 0: no HTTP reply at all
  Json body;       // null when the body is empty or not JSON
  std::string text;
  httplib::Headers headers;
};

constexpr const char* kToken = "test-token-5f2c";

inline Reply ToReply(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.text = r->body;
  out.headers = r->headers;
  // With exceptions off, empty or malformed text gives a discarded value instead of a throw. The
  // next step turns that into null, which a test can still index by key.
  out.body = Json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

inline httplib::Headers ApiHeaders(const std::string& token = kToken) {
  return {{"X-Kestrelon-Api-Version", "2023-11-01"}, {"Authorization", "Bearer " + token}};
}

class MockApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.token = kToken;
    server_ = std::make_unique<MockServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    client_ = std::make_unique<httplib::Client>(server_->root_url());
    client_->set_read_timeout(10, 0);
  }
  void TearDown() override { server_->Stop(); }

  // path is below /api and sent exactly as given (percent-encoding included).
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const httplib::Headers& headers = ApiHeaders()) {
    std::string target = "/api" + path;
    if (method == "GET") return ToReply(client_->Get(target.c_str(), headers));
    if (method == "DELETE") return ToReply(client_->Delete(target.c_str(), headers));
    if (method == "POST") return ToReply(client_->Post(target.c_str(), headers, body, "application/json"));
    if (method == "PUT") return ToReply(client_->Put(target.c_str(), headers, body, "application/json"));
    // This failure is not fatal, so the caller still gets a Reply with status 0.
    ADD_FAILURE() << "unsupported method " << method;
    return {};
  }
  // dump() yields a std::string, so the inner call picks the string overload and does not recurse.
  // The default headers apply.
  Reply Call(const std::string& method, const std::string& path, const Json& body) {
    return Call(method, path, body.dump());
  }

  Reply Control(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string target = "/_control" + path;
    if (method == "GET") return ToReply(client_->Get(target.c_str()));
    if (method == "DELETE") return ToReply(client_->Delete(target.c_str()));
    // Any method but GET and DELETE goes out as a POST, where Call would fail the test.
    return ToReply(client_->Post(target.c_str(), body, "application/json"));
  }

  std::unique_ptr<MockServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

inline bool IsUUIDv4(const std::string& s) {
  // Compiled once and kept. The third group must start with 4 (the version) and the fourth with 8,
  // 9, a or b (the variant); upper-case hex does not match.
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

inline bool IsMillisTime(const std::string& s) {
  static const std::regex re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
  return std::regex_match(s, re);
}

}  // namespace kestrelon::mockapi
