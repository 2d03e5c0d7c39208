// Which proxy a request goes through, from the environment as Go's
// http.ProxyFromEnvironment reads it: the variables, every NO_PROXY form,
// the loopback rule, malformed settings and passwords kept out of errors.
#include "apiclient/v20231101/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrelon::apiclient::v20231101 {
namespace {

ProxyConfig FromEnv(const std::map<std::string, std::string>& env) {
  return ProxyConfigFromEnv([&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(Proxy, VariablesByScheme) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, want;  // want "" for a direct connection
  } cases[] = {
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://api.example.com/v1", "http://p:3128"},
      {{{"https_proxy", "http://lower:3128"}}, "https://api.example.com/", "http://lower:3128"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "https://a.example/", "http://upper:1"},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "http://api.example.com/", ""},
      {{{"HTTP_PROXY", "http://p:3128"}}, "http://api.example.com/", "http://p:3128"},
      {{{"HTTP_PROXY", "http://p:3128"}}, "https://api.example.com/", ""},
      // No scheme: an http:// proxy. No port: the scheme's.
      {{{"HTTPS_PROXY", "proxy.corp:8080"}}, "https://a.example/", "http://proxy.corp:8080"},
      {{{"HTTPS_PROXY", "http://proxy.corp"}}, "https://a.example/", "http://proxy.corp:80"},
      {{{"HTTPS_PROXY", "https://proxy.corp"}}, "https://a.example/", "https://proxy.corp:443"},
      {{{"HTTPS_PROXY", "socks5://s.corp"}}, "https://a.example/", "socks5h://s.corp:1080"},
      {{{"HTTPS_PROXY", "http://u:p%40ss@p:3128"}}, "https://a.example/", "http://u:p%40ss@p:3128"},
      // Never for loopback, whatever NO_PROXY says.
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://127.0.0.5/", ""},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://[::1]:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:3128"}}, "https://localhost.example.com/", "http://p:3128"},
  };
  for (const auto& c : cases) {
    auto got = ProxyForURL(FromEnv(c.env), c.url);
    ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().message;
    EXPECT_EQ(got->value_or(""), c.want) << c.url;
  }
}

TEST(Proxy, NoProxyForms) {
  struct Case {
    std::string no_proxy, url;
    bool direct;
  } cases[] = {
      {"*", "https://anything.example/", true},
      {"example.com", "https://example.com/", true},
      {"example.com", "https://api.example.com/", true},
      {"example.com", "https://notexample.com/", false},
      {".example.com", "https://example.com/", false},
      {".example.com", "https://api.example.com/", true},
      {"*.example.com", "https://example.com/", false},
      {"*.example.com", "https://deep.api.example.com/", true},
      {"EXAMPLE.com", "https://Api.Example.COM/", true},
      {" other.test , example.com ", "https://api.example.com/", true},
      {"example.com:8443", "https://api.example.com:8443/", true},
      {"example.com:8443", "https://api.example.com/", false},
      {"example.com:443", "https://api.example.com/", true},  // the default port counts
      {"10.1.2.3", "https://10.1.2.3:9000/", true},
      {"10.1.2.3", "https://10.1.2.4/", false},
      {"10.1.2.3:9000", "https://10.1.2.3:9000/", true},
      {"10.1.2.3:9000", "https://10.1.2.3:9001/", false},
      {"10.0.0.0/8", "https://10.200.1.1/", true},
      {"10.0.0.0/8", "https://11.0.0.1/", false},
      {"10.0.0.0/8", "https://ten.example/", false},  // a name is not resolved to match
      {"2001:db8::/32", "https://[2001:db8::7]/", true},
      {"2001:db8::/32", "https://[2001:db9::7]/", false},
      {"2001:db8::1", "https://[2001:db8::1]:8443/", true},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]:8443/", true},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]/", false},
      {":443", "https://api.example.com/", false},  // malformed: ignored
      {",,", "https://api.example.com/", false},
      {"", "https://api.example.com/", false},
  };
  for (const auto& c : cases) {
    auto got = ProxyForURL(FromEnv({{"HTTPS_PROXY", "http://p:3128"}, {"NO_PROXY", c.no_proxy}}), c.url);
    ASSERT_TRUE(got.ok()) << c.no_proxy << " " << c.url << ": " << got.error().message;
    EXPECT_EQ(!got->has_value(), c.direct) << "NO_PROXY=" << c.no_proxy << " " << c.url;
  }
  // no_proxy is read when NO_PROXY is unset.
  auto lower =
      ProxyForURL(FromEnv({{"HTTPS_PROXY", "http://p:3128"}, {"no_proxy", "example.com"}}), "https://api.example.com/");
  ASSERT_TRUE(lower.ok());
  EXPECT_FALSE(lower->has_value());
}

TEST(Proxy, BadSettingsFailWithoutThePassword) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, error;
  } cases[] = {
      {{{"HTTPS_PROXY", "ftp://u:secret@p:21"}},
       "https://a.example/",
       "invalid proxy address \"ftp://u:xxxxx@p:21\": unsupported proxy scheme \"ftp\""},
      {{{"HTTPS_PROXY", "http://u:secret@"}},
       "https://a.example/",
       "invalid proxy address \"http://u:xxxxx@\": no host"},
      {{{"HTTP_PROXY", "http://p:3128"}, {"REQUEST_METHOD", "GET"}},
       "http://a.example/",
       "refusing to use HTTP_PROXY value in CGI environment"},
  };
  for (const auto& c : cases) {
    auto got = ProxyForURL(FromEnv(c.env), c.url);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_EQ(got.error().message.find("secret"), std::string::npos);
  }
  EXPECT_EQ(RedactedURL("http://user:pw@proxy:3128/x"), "http://user:xxxxx@proxy:3128/x");
  EXPECT_EQ(RedactedURL("http://user@proxy:3128"), "http://user@proxy:3128");
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
