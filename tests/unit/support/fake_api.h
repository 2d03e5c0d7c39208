// A scripted transport for resource tests: each call takes the next reply
// (a response or a transport error) and records the request it was given.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apiclient/v20231101/client.h"
#include "provider/calls/lifecycle.h"
#include "tf/data.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace kestrelon::test_support {

namespace api = kestrelon::apiclient::v20231101;

class FakeDoer : public api::HttpRequestDoer {
 public:
  base::Result<api::Response> Do(const base::Context&, const api::Request& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests.push_back(request);
    if (replies.empty()) return base::Error{"no reply scripted"};
    base::Result<api::Response> r = replies.front();
    replies.pop_front();
    return r;
  }

  void Reply(int status, std::string body, std::string request_id = "req-1") {
    api::Response r;
    r.status_code = status;
    r.body = std::move(body);
    if (!request_id.empty()) r.header.Set("X-Request-Id", request_id);
    replies.push_back(r);
  }
  void Fail(std::string message) { replies.push_back(base::Error{std::move(message)}); }

  std::deque<base::Result<api::Response>> replies;
  std::vector<api::Request> requests;

 private:
  std::mutex mu_;
};

// A client that sends through `doer`, as the provider would configure it.
inline provider::calls::ClientPtr NewTestClient(std::shared_ptr<FakeDoer> doer) {
  auto client = api::NewClient("https://kestrelon.test/api", {api::WithHTTPClient(std::move(doer))});
  EXPECT_TRUE(client.ok());
  return client.ok() ? client.value() : nullptr;
}

// An object of `type` from the attributes given; the others are null.
inline tf::Value Obj(const tf::Type& type, std::map<std::string, tf::Value> attrs) {
  return tf::Value::Object(type, std::move(attrs));
}
inline tf::Value Str(std::string s) { return tf::Value::String(std::move(s)); }
inline tf::Value Strings(std::vector<std::string> items) {
  std::vector<tf::Value> values;
  for (auto& s : items) values.push_back(tf::Value::String(std::move(s)));
  return tf::Value::Set(tf::Type::String(), std::move(values));
}
inline tf::Type TypeAt(const tf::Schema& schema, const std::string& name) {
  const tf::Attribute* a = schema.Find(name);
  EXPECT_NE(a, nullptr) << name;
  return a ? a->ValueType() : tf::Type::String();
}
inline tf::Type ChildType(const tf::Type& object, const std::string& name) {
  const tf::Type* t = object.Attribute(name);
  EXPECT_NE(t, nullptr) << name;
  return t ? *t : tf::Type::String();
}

inline std::string Summaries(const tf::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) out += d.summary + ": " + d.detail + "\n";
  return out;
}

}  // namespace kestrelon::test_support
