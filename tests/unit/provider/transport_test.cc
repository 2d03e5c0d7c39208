/*
 * Checks the user agent text and header editor, and the logging wrapper around the API client's
 * transport. The logging case gives a LoggingDoer a scripted inner doer, runs one request while
 * stderr is captured, then compares the log with texts that must and must not occur. The inner
 * doer answers from a stored reply, so no network is used.
 */
#include "provider/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrelon::provider {
namespace {

namespace api = apiclient::v20231101;

const base::Context kCtx = base::Context::Background();

TEST(TransportTest, UserAgent) {
  EXPECT_EQ(UserAgent("0.1.0", "1.11.4"), "terraform-provider-kestrelon/0.1.0 Terraform/1.11.4");
  EXPECT_EQ(UserAgent("0.1.0", ""), "terraform-provider-kestrelon/0.1.0");

  api::Request req;
  req.header.Set("user-agent", "curl/8");
  // The header is already there under another letter case. Values must return one entry
  // afterwards, so the editor has to replace the old value, not append to it.
  ASSERT_TRUE(UserAgentEditor("ua/1")(kCtx, req).ok());
  EXPECT_EQ(req.header.Values("User-Agent"), std::vector<std::string>{"ua/1"});
}

// Answers with a fixed reply or a transport error.
class FixedDoer : public api::HttpRequestDoer {
 public:
  explicit FixedDoer(base::Result<api::Response> reply) : reply_(std::move(reply)) {}
  base::Result<api::Response> Do(const base::Context&, const api::Request&) override { return reply_; }

 private:
  base::Result<api::Response> reply_;
};

// The debug lines of one request: method, URL, status, request ID, duration;
// neither the credential nor the bodies, and the reply passes through as is.
TEST(TransportTest, LoggingDoerLogsRequestAndReplyWithoutSecrets) {
  api::Response ok;
  ok.status_code = 201;
  ok.header.Set("X-Request-Id", "req-7f3a");
  ok.header.Set("Set-Cookie", "session=cookie-secret");
  ok.body = R"({"token":"reply-secret"})";
  // The texts in `want` include the JSON quotes, so they match a whole key and the start of its
  // value. The duration text stops at the opening quote because its number differs between runs.
  struct Case {
    std::string name;
    base::Result<api::Response> reply;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"reply",
       ok,
       {"\"Sending HTTP request\"", "\"Received HTTP response\"", "\"http_method\":\"POST\"",
        "\"http_url\":\"https://api.example.test/api/collections?a=1\"", "\"http_status\":\"201\"",
        "\"x_request_id\":\"req-7f3a\"", "\"http_duration_ms\":\""}},
      {"transport error",
       base::Error{"connection refused"},
       {"\"Sending HTTP request\"", "\"HTTP request failed\"", "\"error\":\"connection refused\"",
        "\"http_duration_ms\":\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggingDoer doer(std::make_shared<FixedDoer>(c.reply));
    api::Request req;
    req.method = "POST";
    req.url = "https://api.example.test/api/collections?a=1";
    req.header.Set("Authorization", "Bearer token-secret");
    req.body = R"({"secret":"body-secret"})";
    testing::internal::CaptureStderr();
    auto got = doer.Do(kCtx, req);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.ok(), c.reply.ok());
    if (got.ok()) {
      EXPECT_EQ(got->status_code, 201);
      EXPECT_EQ(got->body, ok.body);
    }
    for (const auto& w : c.want) EXPECT_NE(log.find(w), std::string::npos) << w << "\n" << log;
    // Each secret sits in one place, request header, request body, reply body or reply header, so
    // the text that is found tells which one leaked.
    for (const char* secret : {"token-secret", "body-secret", "reply-secret", "cookie-secret"}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace kestrelon::provider
