#include "apiclient/v20231101/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "loopback_server.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

using test_support::LoopbackListener;
using test_support::LoopbackServer;

// Accepts one connection on 127.0.0.1, keeps the request head as sent and
// answers 200 with an empty body.
class RawOnceServer {
 public:
  RawOnceServer()
      : listener_([this](int c) {
          std::string got;
          LoopbackListener::ReadRequest(c, got, false);
          LoopbackListener::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          std::lock_guard<std::mutex> lock(mu_);
          if (!served_) head_ = got;
          served_ = true;
          served_cv_.notify_all();
        }) {}
  std::string url() const { return listener_.url(); }
  // The head of the first request, once it has been answered.
  std::string Head() {
    std::unique_lock<std::mutex> lock(mu_);
    served_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return served_; });
    return head_;
  }

 private:
  std::mutex mu_;
  std::condition_variable served_cv_;
  bool served_ = false;
  std::string head_;
  LoopbackListener listener_;  // last: its threads stop before the members above go
};

using Call = std::function<base::Result<Response>(const Client&, const base::Context&)>;

std::shared_ptr<Client> MustClient(const std::string& server, std::vector<ClientOption> opts = {}) {
  auto c = NewClient(server, opts);
  EXPECT_TRUE(c.ok());
  return *c;
}

struct OperationCase {
  std::string name;
  Call call;
  std::string method;
  std::string target;  // below the server's /api
  std::string body;    // expected bytes; empty with content type "" means no body
  std::string content_type = "";
};

// Every operation of the API, sent to a loopback server and checked on the wire.
TEST(Operations, EveryOperationOnTheWire) {
  LoopbackServer server;
  auto client = MustClient(server.url("/api"));
  const std::string json = "application/json";
  Provisioner prov;
  prov.Name = "p";
  prov.Type = "JWK";
  const OperationCase cases[] = {
      {"GetAttestationAuthorities",
       [](auto& c, auto& ctx) { return c.GetAttestationAuthorities(ctx, {.x_request_id = "r"}); }, "GET",
       "/attestation-authorities", ""},
      {"PostAttestationAuthorities",
       [](auto& c, auto& ctx) {
         AttestationAuthority a;
         a.Name = "aa";
         a.AttestorRoots = "r";
         return c.PostAttestationAuthorities(ctx, {.x_request_id = "r"}, a);
       },
       "POST", "/attestation-authorities", R"({"attestorRoots":"r","name":"aa"})", json},
      {"DeleteAttestationAuthority",
       [](auto& c, auto& ctx) { return c.DeleteAttestationAuthority(ctx, "id1", {.x_request_id = "r"}); }, "DELETE",
       "/attestation-authorities/id1", ""},
      {"GetAttestationAuthority",
       [](auto& c, auto& ctx) { return c.GetAttestationAuthority(ctx, "id1", {.x_request_id = "r"}); }, "GET",
       "/attestation-authorities/id1", ""},
      {"PostAuth",
       [](auto& c, auto& ctx) {
         PostAuthJSONRequestBody b;
         b.TeamID = "t";
         return c.PostAuth(ctx, b);
       },
       "POST", "/auth", R"({"teamID":"t"})", json},
      {"GetAuthorities", [](auto& c, auto& ctx) { return c.GetAuthorities(ctx, {.x_request_id = "r"}); }, "GET",
       "/authorities", ""},
      {"PostAuthorities",
       [](auto& c, auto& ctx) { return c.PostAuthorities(ctx, {.x_request_id = "r"}, NewAuthority{}); }, "POST",
       "/authorities", R"({"adminEmails":null,"name":"","subdomain":"","type":""})", json},
      {"PostAuthoritiesCsr",
       [](auto& c, auto& ctx) { return c.PostAuthoritiesCsr(ctx, {.x_request_id = "r"}, NewAuthorityCsr{}); }, "POST",
       "/authorities/csr", R"({"intermediateIssuer":{"keyVersion":"","name":""},"name":"","subdomain":""})", json},
      {"DeleteAuthority", [](auto& c, auto& ctx) { return c.DeleteAuthority(ctx, "a", {.x_request_id = "r"}); },
       "DELETE", "/authorities/a", ""},
      {"GetAuthority", [](auto& c, auto& ctx) { return c.GetAuthority(ctx, "a", {.x_request_id = "r"}); }, "GET",
       "/authorities/a", ""},
      {"ListAuthorityProvisioners",
       [](auto& c, auto& ctx) { return c.ListAuthorityProvisioners(ctx, "a", {.x_request_id = "r"}); }, "GET",
       "/authorities/a/provisioners", ""},
      {"PostAuthorityProvisioners",
       [prov](auto& c, auto& ctx) { return c.PostAuthorityProvisioners(ctx, "a", {.x_request_id = "r"}, prov); },
       "POST", "/authorities/a/provisioners", R"({"name":"p","type":"JWK"})", json},
      {"DeleteProvisioner",
       [](auto& c, auto& ctx) { return c.DeleteProvisioner(ctx, "a", "p", {.x_request_id = "r"}); }, "DELETE",
       "/authorities/a/provisioners/p", ""},
      {"GetProvisioner", [](auto& c, auto& ctx) { return c.GetProvisioner(ctx, "a", "p", {.x_request_id = "r"}); },
       "GET", "/authorities/a/provisioners/p", ""},
      {"PostWebhooks",
       [](auto& c, auto& ctx) { return c.PostWebhooks(ctx, "a", "p", {.x_request_id = "r"}, ProvisionerWebhook{}); },
       "POST", "/authorities/a/provisioners/p/webhooks", R"({"certType":"","kind":"","name":"","serverType":""})",
       json},
      {"DeleteWebhook", [](auto& c, auto& ctx) { return c.DeleteWebhook(ctx, "a", "p", "w", {.x_request_id = "r"}); },
       "DELETE", "/authorities/a/provisioners/p/webhooks/w", ""},
      {"GetWebhook", [](auto& c, auto& ctx) { return c.GetWebhook(ctx, "a", "p", "w", {.x_request_id = "r"}); }, "GET",
       "/authorities/a/provisioners/p/webhooks/w", ""},
      {"PostAuthorityRoot",
       [](auto& c, auto& ctx) {
         return c.PostAuthorityRoot(ctx, "a", {.x_request_id = "r"}, PostAuthorityRootJSONRequestBody{});
       },
       "POST", "/authorities/a/root", R"({"adminEmails":null,"id":"","intermediatePEM":"","rootName":"","rootPEM":""})",
       json},
      {"ListCollections", [](auto& c, auto& ctx) { return c.ListCollections(ctx, {.x_request_id = "r"}); }, "GET",
       "/collections", ""},
      {"PostCollections",
       [](auto& c, auto& ctx) {
         NewCollection n;
         n.Slug = "s";
         return c.PostCollections(ctx, {.x_request_id = "r"}, n);
       },
       "POST", "/collections", R"({"slug":"s"})", json},
      {"DeleteCollection", [](auto& c, auto& ctx) { return c.DeleteCollection(ctx, "c", {.x_request_id = "r"}); },
       "DELETE", "/collections/c", ""},
      {"GetCollection", [](auto& c, auto& ctx) { return c.GetCollection(ctx, "c", {.x_request_id = "r"}); }, "GET",
       "/collections/c", ""},
      {"PutCollection",
       [](auto& c, auto& ctx) { return c.PutCollection(ctx, "c", {.x_request_id = "r"}, Collection{}); }, "PUT",
       "/collections/c",
       R"({"createdAt":"0001-01-01T00:00:00Z","displayName":"","instanceCount":0,"slug":"",)"
       R"("updatedAt":"0001-01-01T00:00:00Z"})",
       json},
      {"DeleteCollectionInstance",
       [](auto& c, auto& ctx) { return c.DeleteCollectionInstance(ctx, "c", "i", {.x_request_id = "r"}); }, "DELETE",
       "/collections/c/instances/i", ""},
      {"GetCollectionInstance",
       [](auto& c, auto& ctx) { return c.GetCollectionInstance(ctx, "c", "i", {.x_request_id = "r"}); }, "GET",
       "/collections/c/instances/i", ""},
      {"PutCollectionInstance",
       [](auto& c, auto& ctx) {
         PutCollectionInstanceJSONRequestBody b;
         b.Data = nlohmann::json::parse(R"({"y":2,"x":1})");
         return c.PutCollectionInstance(ctx, "c", "i", {.x_request_id = "r"}, b);
       },
       "PUT", "/collections/c/instances/i", R"({"data":{"x":1,"y":2}})", json},
      {"GetCollectionInstanceData",
       [](auto& c, auto& ctx) { return c.GetCollectionInstanceData(ctx, "c", "i", {.x_request_id = "r"}); }, "GET",
       "/collections/c/instances/i/data", ""},
      {"PutCollectionInstanceData",
       [](auto& c, auto& ctx) {
         return c.PutCollectionInstanceData(ctx, "c", "i", {.x_request_id = "r"}, nlohmann::json::parse(R"([1,"<"])"));
       },
       "PUT", "/collections/c/instances/i/data", R"([1,"\u003c"])", json},
      {"ListCollectionInstances",
       [](auto& c, auto& ctx) { return c.ListCollectionInstances(ctx, "c", {.x_request_id = "r"}); }, "GET",
       "/collections/c/items", ""},
      {"DeleteDeviceCollection",
       [](auto& c, auto& ctx) { return c.DeleteDeviceCollection(ctx, "c", {.x_request_id = "r"}); }, "DELETE",
       "/device-collections/c", ""},
      {"GetDeviceCollection", [](auto& c, auto& ctx) { return c.GetDeviceCollection(ctx, "c", {.x_request_id = "r"}); },
       "GET", "/device-collections/c", ""},
      {"PutDeviceCollection",
       [](auto& c, auto& ctx) { return c.PutDeviceCollection(ctx, "c", {.x_request_id = "r"}, DeviceCollection{}); },
       "PUT", "/device-collections/c", R"({"deviceType":"","deviceTypeConfiguration":null,"displayName":"","slug":""})",
       json},
      {"DeleteWorkload", [](auto& c, auto& ctx) { return c.DeleteWorkload(ctx, "c", "w", {.x_request_id = "r"}); },
       "DELETE", "/device-collections/c/workloads/w", ""},
      {"GetWorkload", [](auto& c, auto& ctx) { return c.GetWorkload(ctx, "c", "w", {.x_request_id = "r"}); }, "GET",
       "/device-collections/c/workloads/w", ""},
      {"PutWorkload",
       [](auto& c, auto& ctx) { return c.PutWorkload(ctx, "c", "w", {.x_request_id = "r"}, Workload{}); }, "PUT",
       "/device-collections/c/workloads/w", R"({"displayName":"","slug":"","workloadType":""})", json},
      {"PostDeviceEnrollmentToken",
       [](auto& c, auto& ctx) {
         return c.PostDeviceEnrollmentToken(ctx, "c", "i", {.x_request_id = "r"}, NewEnrollmentToken{});
       },
       "POST", "/device-collections/c/i/enrollment-token", "{}", json},
      {"GetSshGrants", [](auto& c, auto& ctx) { return c.GetSshGrants(ctx, {.x_request_id = "r"}); }, "GET", "/grants",
       ""},
      {"PostSshGrants", [](auto& c, auto& ctx) { return c.PostSshGrants(ctx, {.x_request_id = "r"}, NewGrant{}); },
       "POST", "/grants", R"({"groupID":"","name":""})", json},
      {"DeleteSshGrant", [](auto& c, auto& ctx) { return c.DeleteSshGrant(ctx, "g", {.x_request_id = "r"}); }, "DELETE",
       "/grants/g", ""},
      {"GetSshGrant", [](auto& c, auto& ctx) { return c.GetSshGrant(ctx, "g", {.x_request_id = "r"}); }, "GET",
       "/grants/g", ""},
      {"GetSshGroups", [](auto& c, auto& ctx) { return c.GetSshGroups(ctx, {.x_request_id = "r"}); }, "GET", "/groups",
       ""},
      {"GetSshGroup", [](auto& c, auto& ctx) { return c.GetSshGroup(ctx, "g", {.x_request_id = "r"}); }, "GET",
       "/groups/g", ""},
      {"GetSshHosts", [](auto& c, auto& ctx) { return c.GetSshHosts(ctx, {.x_request_id = "r"}); }, "GET", "/hosts",
       ""},
      {"GetSshHost", [](auto& c, auto& ctx) { return c.GetSshHost(ctx, "h", {.x_request_id = "r"}); }, "GET",
       "/hosts/h", ""},
      {"PostHostsHostIDTags",
       [](auto& c, auto& ctx) { return c.PostHostsHostIDTags(ctx, "h", {.x_request_id = "r"}, NewTag{}); }, "POST",
       "/hosts/h/tags", "{}", json},
      {"UnregisterSshHost", [](auto& c, auto& ctx) { return c.UnregisterSshHost(ctx, "h", {.x_request_id = "r"}); },
       "POST", "/hosts/h/unregister", ""},
      {"GetPlatforms", [](auto& c, auto& ctx) { return c.GetPlatforms(ctx, {.x_request_id = "r"}); }, "GET",
       "/platforms", ""},
      {"PutPlatform", [](auto& c, auto& ctx) { return c.PutPlatform(ctx, "p", {.x_request_id = "r"}, NewPlatform{}); },
       "PUT", "/platforms/p", R"({"displayName":"","platformConfiguration":null,"platformType":"","slug":""})", json},
      {"GetSshHostTags", [](auto& c, auto& ctx) { return c.GetSshHostTags(ctx, {.x_request_id = "r"}); }, "GET",
       "/tags", ""},
      {"GetSshUsers", [](auto& c, auto& ctx) { return c.GetSshUsers(ctx, {.x_request_id = "r"}); }, "GET", "/users",
       ""},
  };
  ASSERT_EQ(std::size(cases), 50u);
  auto ctx = base::Context::Background();
  for (const auto& c : cases) {
    server.clear();
    auto resp = c.call(*client, ctx);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().message;
    EXPECT_EQ(resp->status_code, 200) << c.name;
    EXPECT_EQ(resp->body, "ok") << c.name;
    auto seen = server.last();
    EXPECT_EQ(seen.method, c.method) << c.name;
    EXPECT_EQ(seen.target, "/api" + c.target) << c.name;
    EXPECT_EQ(seen.body, c.body) << c.name;
    EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(seen.has("X-Request-Id"), c.name != "PostAuth") << c.name;
    EXPECT_FALSE(seen.has("Accept")) << c.name;
    if (c.method == "POST" || c.method == "PUT") {
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.size())) << c.name;
    }
  }
}

TEST(Operations, PathParametersStayOneSegment) {
  LoopbackServer server;
  auto client = MustClient(server.url("/api"));
  struct Case {
    std::string slug, want;
  } cases[] = {
      {"devices", "/api/collections/devices"},
      {"a b", "/api/collections/a%20b"},
      {"a/b", "/api/collections/a%2Fb"},
      {"..", "/api/collections/%2E%2E"},
      {".", "/api/collections/%2E"},
      {"../../admin", "/api/collections/..%2F..%2Fadmin"},
      {"...", "/api/collections/..."},
      {"\xC3\xA9t\xC3\xA9", "/api/collections/%C3%A9t%C3%A9"},
      {"a-._~$&+:=@z", "/api/collections/a-._~$&+:=@z"},
      {"50%?#[]\"'", "/api/collections/50%25%3F%23%5B%5D%22%27"},
  };
  for (const auto& c : cases) {
    auto resp = client->GetCollection(base::Context::Background(), c.slug, {});
    ASSERT_TRUE(resp.ok()) << c.slug << ": " << resp.error().message;
    EXPECT_EQ(server.last().target, c.want) << c.slug;
  }
  // An empty identifier would name another endpoint: refused, nothing sent.
  server.clear();
  auto empty = client->GetCollection(base::Context::Background(), "", {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "collectionSlug is empty: no request is sent without it");
  EXPECT_FALSE(client->DeleteCollectionInstance(base::Context::Background(), "c", "", {}).ok());
  EXPECT_TRUE(server.seen().empty());
  // The dot segments stay segments of the intended endpoint in multi-parameter paths too.
  ASSERT_TRUE(client->GetWebhook(base::Context::Background(), "..", ".", "..", {}).ok());
  EXPECT_EQ(server.last().target, "/api/authorities/%2E%2E/provisioners/%2E/webhooks/%2E%2E");
}

TEST(Operations, ServerURLForms) {
  LoopbackServer server;
  struct Case {
    std::string server_path, want;
  } cases[] = {
      {"/api", "/api/collections/devices"},
      {"/api/", "/api/collections/devices"},
      {"", "/collections/devices"},
      {"/", "/collections/devices"},
      {"/a/b/../api", "/a/api/collections/devices"},
      // As with Go's URL parser, a query in the server URL keeps the final "/"
      // out of the path, so the last path segment is replaced.
      {"/api?x=1#frag", "/collections/devices"},
  };
  for (const auto& c : cases) {
    auto client = MustClient(server.url(c.server_path));
    auto resp = client->GetCollection(base::Context::Background(), "devices", {});
    ASSERT_TRUE(resp.ok()) << c.server_path << ": " << resp.error().message;
    EXPECT_EQ(server.last().target, c.want) << c.server_path;
  }
  EXPECT_EQ(MustClient("http://h/api")->server, "http://h/api/");
  EXPECT_EQ(MustClient("")->server, "/");
}

TEST(Operations, QueryParameters) {
  LoopbackServer server;
  auto client = MustClient(server.url("/api"));
  auto ctx = base::Context::Background();
  struct Case {
    std::string name;
    Call call;
    std::string want;
  } cases[] = {
      {"no pagination, no query", [](auto& c, auto& x) { return c.ListCollections(x, {}); }, "/api/collections"},
      {"empty pagination record, no query",
       [](auto& c, auto& x) { return c.ListCollections(x, {.pagination = Pagination{}}); }, "/api/collections"},
      {"both pagination members",
       [](auto& c, auto& x) { return c.ListCollections(x, {.pagination = Pagination{.After = "cur", .First = 10}}); },
       "/api/collections?pagination%5Bafter%5D=cur&pagination%5Bfirst%5D=10"},
      {"a cursor with reserved characters stays one value",
       [](auto& c, auto& x) {
         return c.ListCollectionInstances(x, "c", {.pagination = Pagination{.After = "a b&first=1000=;"}});
       },
       "/api/collections/c/items?pagination%5Bafter%5D=a+b%26first%3D1000%3D%3B"},
      {"hosts: sorted names", [](auto& c, auto& x) { return c.GetSshHosts(x, {.active = true, .bastion = false}); },
       "/api/hosts?active=true&bastion=false"},
      {"hosts: with pagination",
       [](auto& c, auto& x) { return c.GetSshHosts(x, {.bastion = true, .pagination = Pagination{.First = 1}}); },
       "/api/hosts?bastion=true&pagination%5Bfirst%5D=1"},
      {"purge true", [](auto& c, auto& x) { return c.DeleteDeviceCollection(x, "d", {.purge = true}); },
       "/api/device-collections/d?purge=true"},
      {"purge false", [](auto& c, auto& x) { return c.DeleteDeviceCollection(x, "d", {.purge = false}); },
       "/api/device-collections/d?purge=false"},
      {"purge absent", [](auto& c, auto& x) { return c.DeleteDeviceCollection(x, "d", {}); },
       "/api/device-collections/d"},
  };
  for (const auto& c : cases) {
    auto resp = c.call(*client, ctx);
    ASSERT_TRUE(resp.ok()) << c.name;
    EXPECT_EQ(server.last().target, c.want) << c.name;
  }
}

TEST(Operations, HeaderParametersAndBodies) {
  LoopbackServer server;
  auto client = MustClient(server.url());
  auto ctx = base::Context::Background();

  ASSERT_TRUE(client->GetCollection(ctx, "c", {.x_request_id = "req-1", .accept = "application/json"}).ok());
  auto seen = server.last();
  EXPECT_EQ(seen.header("X-Request-Id"), "req-1");
  EXPECT_EQ(seen.header("Accept"), "application/json");

  {
    // cpp-httplib drops empty header values, so read this one off a raw socket.
    RawOnceServer raw;
    auto raw_client = MustClient(raw.url());
    ASSERT_TRUE(raw_client->GetCollection(ctx, "c", {.x_request_id = ""}).ok());
    std::string head = raw.Head();
    EXPECT_NE(head.find("\r\nX-Request-Id:\r\n"), std::string::npos) << head;  // present and empty
    EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nContent-Type:"), std::string::npos) << head;
  }

  ASSERT_TRUE(client->PostCollectionsWithBody(ctx, {}, "text/plain; charset=utf-8", std::string("raw\0bytes", 9)).ok());
  seen = server.last();
  EXPECT_EQ(seen.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(seen.body, std::string("raw\0bytes", 9));

  // Builders send nothing and give the request as it would go out.
  auto req = NewPutWorkloadRequestWithBody("https://h/api/", "c", "w", {.accept = "x"}, "application/json", "{}");
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->method, "PUT");
  EXPECT_EQ(req->url, "https://h/api/device-collections/c/workloads/w");
  EXPECT_EQ(req->header.Get("content-type"), "application/json");
  EXPECT_EQ(req->header.Get("Accept"), "x");
  EXPECT_EQ(req->body, "{}");
  auto no_body = NewUnregisterSshHostRequest("https://h/", "h1", {});
  ASSERT_TRUE(no_body.ok());
  EXPECT_FALSE(no_body->body.has_value());
}

TEST(Operations, BuilderAndTransportErrors) {
  struct Case {
    std::string server, want;
  } cases[] = {
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid port \":8x\" after host"},
      {"http://h/%zz", "parse \"http://h/%zz/\": invalid URL escape \"%zz\""},
      {"http://h/\n", "parse \"http://h/\n/\": net/url: invalid control character in URL"},
      {"://h", "parse \"://h/\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    auto client = MustClient(c.server);
    auto resp = client->GetAuthorities(base::Context::Background(), {});
    ASSERT_FALSE(resp.ok()) << c.server;
    EXPECT_EQ(resp.error().message, c.want);
  }
  // Nothing listens on port 1; file: URLs are refused outright.
  auto refused = MustClient("http://127.0.0.1:1")->GetAuthorities(base::Context::Background(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("Get \"http://127.0.0.1:1/authorities\": ", 0), 0u)
      << refused.error().message;
  EXPECT_FALSE(MustClient("file:///etc")->GetAuthorities(base::Context::Background(), {}).ok());
}

TEST(Operations, HeaderValuesCannotAddLines) {
  LoopbackServer server;
  auto client = MustClient(server.url());
  auto resp = client->GetCollection(base::Context::Background(), "c", {.x_request_id = "a\r\nX-Injected: 1"});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message, "net/http: invalid header field value for \"X-Request-Id\"");
  EXPECT_TRUE(server.seen().empty());
}

// The version goes out on every call without any editor, once.
TEST(Client, SetsTheAPIVersion) {
  LoopbackServer server;
  auto client = MustClient(server.url());
  ASSERT_TRUE(client->GetAuthorities(base::Context::Background(), {}).ok());
  auto seen = server.last();
  EXPECT_EQ(seen.headers.count("X-Kestrelon-Api-Version"), 1u);
  EXPECT_EQ(seen.header("X-Kestrelon-Api-Version"), "2023-11-01");
}

TEST(Client, EditorsRunInOrderAndStopOnError) {
  LoopbackServer server;
  std::vector<std::string> ran;
  auto client = MustClient(server.url(), {WithRequestEditorFn([&](const base::Context&, Request& r) {
                             ran.push_back("client");
                             r.header.Set("X-Kestrelon-Api-Version", "2023-11-01");
                             r.header.Set("Authorization", "Bearer one");
                             return base::Status::Ok();
                           })});
  auto ctx = base::Context::Background();
  RequestEditorFn replace = [&](const base::Context&, Request& r) {
    ran.push_back("call");
    r.header.Set("authorization", "Bearer two");
    return base::Status::Ok();
  };
  ASSERT_TRUE(client->GetAuthorities(ctx, {}, {replace}).ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"client", "call"}));
  auto seen = server.last();
  EXPECT_EQ(seen.header("Authorization"), "Bearer two");
  EXPECT_EQ(seen.headers.count("Authorization"), 1u);
  EXPECT_EQ(seen.header("X-Kestrelon-Api-Version"), "2023-11-01");

  ran.clear();
  server.clear();
  RequestEditorFn fail = [&](const base::Context&, Request&) {
    ran.push_back("fail");
    return base::Status(base::Error{"no token"});
  };
  auto resp = client->GetAuthorities(ctx, {}, {fail, replace});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message, "no token");
  EXPECT_EQ(ran, (std::vector<std::string>{"client", "fail"}));
  EXPECT_TRUE(server.seen().empty());
}

TEST(Client, ErrorStatusesAreResponses) {
  LoopbackServer server;
  auto client = MustClient(server.url());
  for (int status : {201, 204, 404, 500}) {
    server.set_handler([status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("X-Request-Id", "rid-" + std::to_string(status));
      if (status != 204) res.set_content(R"({"message":"m"})", "application/json");
    });
    auto resp = client->GetAuthority(base::Context::Background(), "a", {});
    ASSERT_TRUE(resp.ok()) << status;
    EXPECT_EQ(resp->status_code, status);
    EXPECT_EQ(resp->header.Get("x-request-id"), "rid-" + std::to_string(status));
    EXPECT_EQ(resp->body, status == 204 ? "" : R"({"message":"m"})");
  }
}

TEST(Client, NewClientOptions) {
  struct FakeDoer : HttpRequestDoer {
    std::string url;
    base::Result<Response> Do(const base::Context&, const Request& r) override {
      url = r.url;
      Response resp;
      resp.status_code = 418;
      return resp;
    }
  };
  auto fake = std::make_shared<FakeDoer>();
  auto client = MustClient("https://api.example/v1", {WithHTTPClient(fake)});
  EXPECT_EQ(client->doer, fake);
  EXPECT_EQ(client->GetSshUsers(base::Context::Background(), {})->status_code, 418);
  EXPECT_EQ(fake->url, "https://api.example/v1/users");

  int later = 0;
  auto failed = NewClient("https://x", {[](Client&) { return base::Status(base::Error{"bad option"}); },
                                        [&](Client&) {
                                          ++later;
                                          return base::Status::Ok();
                                        }});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "bad option");
  EXPECT_EQ(later, 0);
  EXPECT_NE(MustClient("https://x")->doer, nullptr);  // default transport
}

TEST(Client, ConcurrentCallersEachGetTheirReply) {
  LoopbackServer server;
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("reply:" + req.get_header_value("X-Request-Id") + ":" + req.target, "text/plain");
  });
  std::atomic<int> editor_calls{0};
  auto client = MustClient(server.url("/api"), {WithRequestEditorFn([&](const base::Context&, Request& r) {
                             editor_calls++;
                             r.header.Set("Authorization", "Bearer t");
                             return base::Status::Ok();
                           })});
  constexpr int kThreads = 16, kPerThread = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        auto resp = client->GetCollection(base::Context::Background(), "c" + id, {.x_request_id = id});
        if (resp.ok() && resp->status_code == 200 && resp->body == "reply:" + id + ":/api/collections/c" + id) {
          good++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kPerThread);
  EXPECT_EQ(editor_calls.load(), kThreads * kPerThread);
}

// Answers the first request of every connection (keeping it open) and
// drops any later request on that connection without a word: what a
// platform restart looks like to a client holding an idle connection.
class DropsReusedConnections {
 public:
  DropsReusedConnections()
      : listener_([this](int c) {
          char buf[4096];
          std::string got;
          int seen = 0;
          for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            size_t end;
            while ((end = got.find("\r\n\r\n")) != std::string::npos) {
              std::string line = got.substr(0, got.find("\r\n"));
              got.erase(0, end + 4);
              {
                std::lock_guard<std::mutex> lock(mu_);
                lines_.push_back(line);
              }
              if (++seen > 1) {
                ::shutdown(c, SHUT_RDWR);
                return;
              }
              LoopbackListener::Send(c, "HTTP/1.1 204 No Content\r\n\r\n");
            }
          }
        }) {}
  std::string url() const { return listener_.url(); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  LoopbackListener listener_;  // last: its threads stop before the members above go
};

TEST(Client, WritesAreNeverSentTwice) {
  DropsReusedConnections server;
  auto client = NewClient(server.url());
  ASSERT_TRUE(client.ok());
  const auto ctx = base::Context::Background();
  ASSERT_TRUE((*client)->GetCollection(ctx, "c", {}).ok());
  // The delete goes out on the warm connection; the server drops it (after
  // acting, for all the client knows) and libcurl would quietly send it
  // again on a fresh one. That second sending is refused and reported.
  auto deleted = (*client)->DeleteCollection(ctx, "c", {});
  ASSERT_FALSE(deleted.ok());
  EXPECT_NE(deleted.error().message.find("not sent again"), std::string::npos) << deleted.error().message;
  int deletes = 0;
  for (const auto& l : server.lines()) deletes += l.rfind("DELETE ", 0) == 0;
  EXPECT_EQ(deletes, 1);
}

TEST(Client, CancellationAbortsAStalledRequest) {
  // Declared before the server, so it outlives the handler still sleeping
  // when the test body ends.
  std::atomic<bool> release{false};
  LoopbackServer server;
  server.set_handler([&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  auto client = MustClient(server.url());
  auto ctx = base::Context::Background().WithCancel();
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    while (server.seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancelled_at = std::chrono::steady_clock::now();
    ctx.Cancel();
  });
  auto resp = client->GetAuthorities(ctx, {});
  auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  release = true;
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message, "Get \"" + server.url("/authorities") + "\": context canceled");
  EXPECT_LT(returned_at - cancelled_at, std::chrono::seconds(2));  // generous; the benchmark measures it

  // An already cancelled context sends nothing.
  server.clear();
  auto again = client->GetAuthorities(ctx, {});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
