// The control API: request log, injected faults, changes behind the client's back.
#include <algorithm>

#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

TEST_F(MockApiTest, RecordsRequestsWithoutTheCredential) {
  ASSERT_EQ(Call("PUT", "/collections/a%2Fb/instances/i", std::string(R"({"data": {"k": 1}})")).status, 200);
  ASSERT_EQ(Call("GET", "/collections?pagination%5Bfirst%5D=10").status, 200);
  Call("GET", "/collections", "", {{"X-Kestrelon-Api-Version", "2023-11-01"}, {"Authorization", "Bearer "}});
  ASSERT_EQ(Control("GET", "/requests").status, 200);                          // control calls are not recorded
  EXPECT_EQ(ToReply(client_->Get("/collections", ApiHeaders())).status, 404);  // outside /api: recorded too

  Json log = Control("GET", "/requests").body;
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["path"], "/collections");
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["path"], "/api/collections/a%2Fb/instances/i");  // raw, as sent
  EXPECT_EQ(log[0]["body"], R"({"data": {"k": 1}})");
  EXPECT_EQ(log[0]["json"], Json({{"data", {{"k", 1}}}}));
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["headers"]["X-Kestrelon-Api-Version"], "2023-11-01");
  EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer ***");
  EXPECT_EQ(log[1]["query"], "pagination%5Bfirst%5D=10");
  EXPECT_EQ(log[2]["headers"]["Authorization"], "Bearer");  // trailing blank trimmed
  EXPECT_EQ(log[2]["status"], 401);
  EXPECT_EQ(Control("GET", "/requests").text.find(kToken), std::string::npos);

  EXPECT_EQ(Control("GET", "/requests?method=PUT").body.size(), 1u);
  // Bytes that are not UTF-8 in a path must not break the replies or the log.
  EXPECT_EQ(Call("PUT", "/collections/%FF/instances/i", Json{{"data", 1}}).status, 200);
  EXPECT_EQ(Control("GET", "/requests").status, 200);
  EXPECT_EQ(Control("GET", "/objects").status, 200);
  EXPECT_EQ(Control("DELETE", "/requests").status, 204);
  EXPECT_TRUE(Control("GET", "/requests").body.empty());
}

// A fault with a probability hits about that share of matching requests,
// the same ones again for the same seed.
TEST_F(MockApiTest, FaultByProbabilityIsSeeded) {
  auto run = [&] {
    EXPECT_EQ(Control("POST", "/faults", R"({"status": 500, "count": -1, "probability": 0.25, "seed": 7})").status,
              201);
    std::string hits;
    for (int i = 0; i < 200; ++i) hits += Call("GET", "/collections").status == 500 ? 'x' : '.';
    EXPECT_EQ(Control("DELETE", "/faults").status, 204);
    return hits;
  };
  std::string first = run();
  auto n = std::count(first.begin(), first.end(), 'x');
  EXPECT_GT(n, 25);
  EXPECT_LT(n, 75);
  EXPECT_EQ(run(), first);
  for (const char* bad : {R"({"status": 500, "probability": 0})", R"({"status": 500, "probability": 1.5})",
                          R"({"status": 500, "probability": "half"})"}) {
    EXPECT_EQ(Control("POST", "/faults", bad).status, 400) << bad;
  }
}

TEST_F(MockApiTest, FaultAnswersWithStatusAndBody) {
  Reply added = Control("POST", "/faults",
                        R"({"method": "POST", "path_regex": "^/api/collections$", "status": 503,
                            "body": "upstream timeout", "content_type": "text/plain", "count": 2})");
  ASSERT_EQ(added.status, 201) << added.text;
  for (int i = 0; i < 2; ++i) {
    Reply r = Call("POST", "/collections", Json{{"slug", "c" + std::to_string(i)}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.text, "upstream timeout");
  }
  EXPECT_EQ(Call("GET", "/collections").status, 200);                        // other methods are untouched
  EXPECT_TRUE(Call("GET", "/collections").body.empty());                     // faulted requests changed nothing
  EXPECT_EQ(Call("POST", "/collections", Json{{"slug", "c"}}).status, 201);  // count used up
  EXPECT_TRUE(Control("GET", "/faults").body.empty());

  for (const char* bad : {R"({"status": 42})", R"({"path_regex": "("})", R"({"count": 0, "status": 500})", R"({})"}) {
    EXPECT_EQ(Control("POST", "/faults", bad).status, 400) << bad;
  }
  ASSERT_EQ(Control("POST", "/faults", R"({"status": 500, "count": -1})").status, 201);
  EXPECT_EQ(Call("GET", "/collections").status, 500);
  EXPECT_EQ(Call("GET", "/collections").status, 500);
  EXPECT_EQ(Control("DELETE", "/faults").status, 204);
  EXPECT_EQ(Call("GET", "/collections").status, 200);
}

TEST_F(MockApiTest, FaultDropsTheConnection) {
  ASSERT_EQ(Control("POST", "/faults", R"({"path_regex": "/collections$", "drop": true})").status, 201);
  Reply dropped = Call("POST", "/collections", Json{{"slug", "lost"}});
  EXPECT_EQ(dropped.status, 0);  // no HTTP reply at all
  EXPECT_EQ(Call("GET", "/collections/lost").status, 404);

  // With process the platform acts first: the object exists although the reply was lost.
  ASSERT_EQ(Control("POST", "/faults", R"({"path_regex": "/collections$", "drop": true, "process": true})").status,
            201);
  EXPECT_EQ(Call("POST", "/collections", Json{{"slug", "kept"}}).status, 0);
  EXPECT_EQ(Call("GET", "/collections/kept").status, 200);

  Json log = Control("GET", "/requests?path_regex=/collections%24").body;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0]["dropped"].get<bool>());
}

TEST_F(MockApiTest, FaultDelaysTheReply) {
  ASSERT_EQ(Control("POST", "/faults", R"({"path_regex": "/collections$", "delay_ms": 1000})").status, 201);
  httplib::Client impatient(server_->root_url());
  impatient.set_read_timeout(0, 100000);
  EXPECT_FALSE(impatient.Get("/api/collections", ApiHeaders()));  // gave up while the server waited
  EXPECT_EQ(Call("GET", "/collections").status, 200);             // the fault was used once
}

TEST_F(MockApiTest, ChangesBehindTheClientsBack) {
  ASSERT_EQ(Call("PUT", "/collections/c/instances/i", Json{{"data", {{"a", 1}}}}).status, 200);
  Reply patched = Control("POST", "/patch-object?path=/api/collections/c/instances/i", R"({"data": {"b": 2}})");
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(Call("GET", "/collections/c/instances/i").body["data"], Json({{"a", 1}, {"b", 2}}));

  Json dump = Control("GET", "/objects").body;
  ASSERT_EQ(dump["collections"].size(), 1u);
  EXPECT_EQ(dump["collectionInstances"][0]["collectionSlug"], "c");

  // A forced delete removes even a collection that still holds instances.
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/collections/c").status, 204);
  EXPECT_EQ(Call("GET", "/collections/c").status, 404);
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/collections/c").status, 404);
  EXPECT_EQ(Control("POST", "/delete-object").status, 400);

  // Workloads go even though their device collection would refuse a plain delete.
  ASSERT_EQ(Call("PUT", "/device-collections/dc",
                 Json{{"slug", "dc"},
                      {"displayName", "D"},
                      {"deviceType", "aws-vm"},
                      {"deviceTypeConfiguration", {{"accounts", {"1"}}}}})
                .status,
            200);
  ASSERT_EQ(Call("PUT", "/device-collections/dc/workloads/w",
                 Json{{"slug", "w"}, {"displayName", "W"}, {"workloadType", "generic"}})
                .status,
            200);
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/device-collections/dc/workloads/nope").status, 404);
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/device-collections/dc").status, 204);
  EXPECT_EQ(Call("GET", "/device-collections/dc").status, 404);
}

}  // namespace
}  // namespace kestrelon::mockapi
