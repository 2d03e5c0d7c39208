// The stand-in's webhook rules: which credentials and collections each server
// type takes, refused with 400 and a message, and the secret of an external
// webhook returned only by the create call.
#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

// Creates webhooks of both server types with different credentials and checks which ones the mock
// accepts. SetUp builds what a webhook hangs from, first an authority and then a provisioner under
// it, and keeps the resulting path in hooks_. Each case merges its own fields into the common ones
// from Hook and posts the result there. Accepted webhooks are read back by name to compare the two
// replies.
class WebhookRulesTest : public MockApiTest {
 protected:
  void SetUp() override {
    MockApiTest::SetUp();
    // The id is converted to a string here, so a reply without one throws and the test fails
    // before any path is built from it.
    std::string aid = Call("POST", "/authorities",
                           Json{{"name", "ca"}, {"subdomain", "ca"}, {"type", "devops"}, {"adminEmails", {"a@b.io"}}})
                          .body["id"];
    Reply p = Call("POST", "/authorities/" + aid + "/provisioners",
                   Json{{"name", "p"}, {"type", "JWK"}, {"key", {{"kty", "EC"}}}});
    ASSERT_EQ(p.status, 201) << p.text;
    hooks_ = "/authorities/" + aid + "/provisioners/p/webhooks";
  }
  static Json Hook(const char* name, const char* server_type) {
    return {{"name", name}, {"kind", "ENRICHING"}, {"certType", "ALL"}, {"serverType", server_type}};
  }
  std::string hooks_;
};

TEST_F(WebhookRulesTest, CredentialsAndCollectionByServerType) {
  const Json basic = {{"username", "u"}, {"password", "pw"}};
  struct Case {
    const char* name;
    const char* server_type;
    Json extra;
    int status;
  };
  const Case cases[] = {
      {"external with bearer token", "EXTERNAL", {{"url", "https://h"}, {"bearerToken", "t"}}, 201},
      {"external with basic auth", "EXTERNAL", {{"url", "https://h"}, {"basicAuth", basic}}, 201},
      {"external with both", "EXTERNAL", {{"url", "https://h"}, {"bearerToken", "t"}, {"basicAuth", basic}}, 400},
      {"external with a collection", "EXTERNAL", {{"url", "https://h"}, {"collectionSlug", "c"}}, 400},
      {"hosted with a collection", "HOSTED_ATTESTATION", {{"collectionSlug", "c"}, {"url", ""}}, 201},
      {"hosted without a collection", "HOSTED_ATTESTATION", Json::object(), 400},
      {"hosted with an empty collection", "HOSTED_ATTESTATION", {{"collectionSlug", ""}}, 400},
      {"hosted with a bearer token", "HOSTED_ATTESTATION", {{"collectionSlug", "c"}, {"bearerToken", "t"}}, 400},
      {"hosted with basic auth", "HOSTED_ATTESTATION", {{"collectionSlug", "c"}, {"basicAuth", basic}}, 400},
      {"hosted without client auth",
       "HOSTED_ATTESTATION",
       {{"collectionSlug", "c"}, {"disableTLSClientAuth", true}},
       400},
  };
  int n = 0;
  for (const auto& c : cases) {
    // All cases share one provisioner, so the counter gives each webhook its own name, h0 to h9,
    // which the read below also uses.
    Json body = Hook(("h" + std::to_string(n++)).c_str(), c.server_type);
    // update adds the case's keys to the common ones and would replace any that match; an empty
    // object changes nothing.
    body.update(c.extra);
    Reply r = Call("POST", hooks_, body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    if (c.status == 400) {
      EXPECT_TRUE(r.body.contains("message") && r.body["message"].is_string()) << c.name;
    }
    // A refused webhook was not created, so there is nothing to read back.
    if (c.status != 201) continue;
    EXPECT_FALSE(r.body.contains("bearerToken") || r.body.contains("basicAuth")) << c.name;
    const bool external = std::string(c.server_type) == "EXTERNAL";
    // Compares two booleans: an external webhook must come with a non-empty secret, while a hosted
    // one may have the key missing or empty.
    EXPECT_EQ(r.body.contains("secret") && !r.body["secret"].get<std::string>().empty(), external) << c.name;
    Reply read = Call("GET", hooks_ + "/" + body["name"].get<std::string>());
    EXPECT_EQ(read.status, 200) << c.name;
    EXPECT_FALSE(read.body.contains("secret")) << c.name;
    // The same id shows that the read found the webhook just created.
    EXPECT_EQ(read.body["id"], r.body["id"]) << c.name;
  }
}

}  // namespace
}  // namespace kestrelon::mockapi
