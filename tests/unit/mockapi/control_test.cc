// The control API: request log, injected faults, changes behind the client's back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "fixture.h"

namespace kestrelon::mockapi {
namespace {

// Steers the mock through Control and checks how ordinary requests made with Call are affected. A
// test posts a fault, sends requests that match it and then looks at the replies, the request log
// or the stored objects. A fault is used once unless count says otherwise, and -1 keeps it active
// until the faults are deleted, so leftovers would disturb the calls that follow. RawReply reads
// from a plain socket, because a reply cut short has to be seen byte by byte. One test leaves the
// server aside and checks the JSON parser that keeps long numbers intact.
TEST_F(MockApiTest, RecordsRequestsWithoutTheCredential) {
  ASSERT_EQ(Call("PUT", "/collections/a%2Fb/instances/i", std::string(R"({"data": {"k": 1}})")).status, 200);
  ASSERT_EQ(Call("GET", "/collections?pagination%5Bfirst%5D=10").status, 200);
  Call("GET", "/collections", "", {{"X-Kestrelon-Api-Version", "2023-11-01"}, {"Authorization", "Bearer "}});
  ASSERT_EQ(Control("GET", "/requests").status, 200);                          // control calls are not recorded
  // Uses the client directly, because Call puts /api in front of the path.
  EXPECT_EQ(ToReply(client_->Get("/collections", ApiHeaders())).status, 404);  // outside /api: recorded too

  Json log = Control("GET", "/requests").body;
  // The PUT, the accepted GET, the refused GET and the one outside /api, in the order they were
  // sent.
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
  // Searches the whole log text, so the token would be noticed in any field and not just in the
  // Authorization header.
  EXPECT_EQ(Control("GET", "/requests").text.find(kToken), std::string::npos);

  // Relies on there being a single PUT so far; the next request adds another.
  EXPECT_EQ(Control("GET", "/requests?method=PUT").body.size(), 1u);
  // Bytes that are not UTF-8 in a path must not break the replies or the log.
  EXPECT_EQ(Call("PUT", "/collections/%FF/instances/i", Json{{"data", 1}}).status, 200);
  // %FF decodes to a byte that never occurs in UTF-8, and both the log and the object dump have to
  // put it into JSON.
  EXPECT_EQ(Control("GET", "/requests").status, 200);
  EXPECT_EQ(Control("GET", "/objects").status, 200);
  EXPECT_EQ(Control("DELETE", "/requests").status, 204);
  EXPECT_TRUE(Control("GET", "/requests").body.empty());
}

// A fault with a probability hits about that share of matching requests,
// the same ones again for the same seed.
TEST_F(MockApiTest, FaultByProbabilityIsSeeded) {
  // One run sets the fault, sends 200 requests and notes each hit as 'x'. It removes the fault at
  // the end, since a count of -1 never runs out and the second run would otherwise face two
  // faults. The checks are EXPECTs because an ASSERT can't return from a lambda that yields a
  // string.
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
  // About 50 hits are expected, 200 times 0.25. The bounds lie 25 to either side, some four
  // standard deviations, and the fixed seed keeps the result from varying between runs.
  EXPECT_GT(n, 25);
  EXPECT_LT(n, 75);
  // Compares the patterns and not just the totals, so the same requests must be hit in both runs.
  EXPECT_EQ(run(), first);
  for (const char* bad : {R"({"status": 500, "probability": 0})", R"({"status": 500, "probability": 1.5})",
                          R"({"status": 500, "probability": "half"})"}) {
    EXPECT_EQ(Control("POST", "/faults", bad).status, 400) << bad;
  }
}

TEST_F(MockApiTest, FaultAnswersWithStatusAndBody) {
  // The pattern is matched against the path with its /api prefix, and the count of 2 is used up by
  // the two POSTs below.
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
  // A fault whose count has run out is removed from the list.
  EXPECT_TRUE(Control("GET", "/faults").body.empty());

  // Refused are a status that HTTP doesn't have, a pattern with an open parenthesis, a count of 0
  // and a fault that would do nothing.
  for (const char* bad : {R"({"status": 42})", R"({"path_regex": "("})", R"({"count": 0, "status": 500})", R"({})"}) {
    EXPECT_EQ(Control("POST", "/faults", bad).status, 400) << bad;
  }
  // Without a method or path this fault hits every API request. Control calls are exempt, or the
  // DELETE below could not lift it.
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
  // This path doesn't end in /collections, so the check itself can't run into a fault.
  EXPECT_EQ(Call("GET", "/collections/lost").status, 404);

  // With process the platform acts first: the object exists although the reply was lost.
  ASSERT_EQ(Control("POST", "/faults", R"({"path_regex": "/collections$", "drop": true, "process": true})").status,
            201);
  EXPECT_EQ(Call("POST", "/collections", Json{{"slug", "kept"}}).status, 0);
  EXPECT_EQ(Call("GET", "/collections/kept").status, 200);

  // %24 is the encoded "$". It restricts the log to the two dropped POSTs and leaves out the reads
  // of single collections.
  Json log = Control("GET", "/requests?path_regex=/collections%24").body;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0]["dropped"].get<bool>());
}

// The raw reply to one request on a connection of its own, read to its end.
std::string RawReply(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each read to ten seconds, so a server that kept the connection open couldn't hang the
  // test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  // A failed connect or an incomplete send leaves the result empty, which the caller notices as a
  // missing end of headers.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the server closes, ignoring Content-Length, because the replies of interest are
    // shorter than they announce.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

TEST_F(MockApiTest, FaultCutsTheReplyShort) {
  ASSERT_EQ(Call("POST", "/collections", Json{{"slug", "whole"}}).status, 201);
  // Fetched before a fault is set, as the reference for the cut reply and for the length it
  // announces.
  const std::string whole = Call("GET", "/collections/whole").text;
  // Written out by hand with the /api prefix, version and token, which Call would otherwise
  // supply.
  const std::string get =
      "GET /api/collections/whole HTTP/1.1\r\nHost: x\r\nX-Kestrelon-Api-Version: 2023-11-01\r\n"
      "Authorization: Bearer " +
      std::string(kToken) + "\r\n\r\n";
  struct Case {
    std::string fault;
    std::string status_line, body;
    // The length of the full body, not of the part sent. {"message":"boom"} has 18 bytes, so a cut
    // at 4 still announces 18 and delivers only {"me.
    size_t announced;
  };
  const std::vector<Case> cases = {
      // The platform's own answer, cut.
      {R"({"path_regex": "/whole$", "truncate_at": 7})", "HTTP/1.1 200 OK", whole.substr(0, 7), whole.size()},
      // The fault's answer, cut; 0 sends the headers alone.
      {R"({"path_regex": "/whole$", "status": 500, "body": "{\"message\":\"boom\"}", "truncate_at": 4})",
       "HTTP/1.1 500 Internal Server Error", "{\"me", 18},
      {R"({"path_regex": "/whole$", "status": 404, "body": "{\"message\":\"gone\"}", "truncate_at": 0})",
       "HTTP/1.1 404 Not Found", "", 18},
  };
  for (const Case& c : cases) {
    // The single request below uses the fault up, so the next case starts without it.
    ASSERT_EQ(Control("POST", "/faults", c.fault).status, 201) << c.fault;
    const std::string raw = RawReply(server_->port(), get);
    const size_t head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.fault << ": " << raw;
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.status_line) << c.fault;
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(c.announced) + "\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(head_end + 4), c.body) << c.fault;  // then the connection closed
  }
  EXPECT_EQ(Call("GET", "/collections/whole").text, whole);  // each fault was used once
  EXPECT_EQ(Control("POST", "/faults", R"({"truncate_at": -1})").status, 400);
}

// A number that a double holds well enough takes the usual route and may be rewritten, as "1.5e2"
// becomes "150.0". The largest unsigned 64-bit value, 18446744073709551615, is still an ordinary
// integer; longer ones must keep their digits.
TEST(KeepingNumbersTest, NumbersADoubleWouldChangeComeBackAsSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"12345678901234567890123", "12345678901234567890123"},  // beyond 64 bits
      {"-98765432109876543210", "-98765432109876543210"},
      {"3.141592653589793238462643", "3.141592653589793238462643"},  // more digits than a double
      {"1e-400", "1e-400"},                                          // would become 0
      {"0.1", "0.1"},                                                // what a double holds: as before
      {"1.5e2", "150.0"},
      {"42", "42"},
      {"18446744073709551615", "18446744073709551615"},
      {"[1, {\"a\": 123456789012345678901234567890}]", "[1,{\"a\":123456789012345678901234567890}]"},
      {"\"\\u0001exact-number:x\"", "\"\\u0001exact-number:x\""},  // a string that only looks like a kept number
  };
  for (const auto& [in, want] : cases) {
    auto parsed = ParseKeepingNumbers(in);
    ASSERT_TRUE(parsed.has_value()) << in;
    EXPECT_EQ(Dump(*parsed), want) << in;
  }
  // Very small and very large numbers are treated differently: "1e-400" is kept as text above,
  // while "1e400" is refused. "01" fails because JSON allows no leading zero.
  for (const char* bad : {"", "{", "1e400", "[1,]", "01"}) EXPECT_FALSE(ParseKeepingNumbers(bad).has_value()) << bad;
}

TEST_F(MockApiTest, FaultDelaysTheReply) {
  ASSERT_EQ(Control("POST", "/faults", R"({"path_regex": "/collections$", "delay_ms": 1000})").status, 201);
  // A client of its own, so the short timeout doesn't carry over to the fixture's client used by
  // Call.
  httplib::Client impatient(server_->root_url());
  // Zero seconds plus 100000 microseconds is 100 ms, a tenth of the fault's delay, so the client
  // gives up well before the reply comes.
  impatient.set_read_timeout(0, 100000);
  EXPECT_FALSE(impatient.Get("/api/collections", ApiHeaders()));  // gave up while the server waited
  EXPECT_EQ(Call("GET", "/collections").status, 200);             // the fault was used once
}

TEST_F(MockApiTest, ChangesBehindTheClientsBack) {
  ASSERT_EQ(Call("PUT", "/collections/c/instances/i", Json{{"data", {{"a", 1}}}}).status, 200);
  Reply patched = Control("POST", "/patch-object?path=/api/collections/c/instances/i", R"({"data": {"b": 2}})");
  EXPECT_EQ(patched.status, 200);
  // The patch is merged into the object: "a" survives although only "b" was sent.
  EXPECT_EQ(Call("GET", "/collections/c/instances/i").body["data"], Json({{"a", 1}, {"b", 2}}));

  Json dump = Control("GET", "/objects").body;
  ASSERT_EQ(dump["collections"].size(), 1u);
  // The collection was never created explicitly; putting the instance made it, and the instance
  // records its slug.
  EXPECT_EQ(dump["collectionInstances"][0]["collectionSlug"], "c");

  // A forced delete removes even a collection that still holds instances.
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/collections/c").status, 204);
  EXPECT_EQ(Call("GET", "/collections/c").status, 404);
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/collections/c").status, 404);
  // Without a path there is nothing to look up, which counts as a bad request and not as an
  // unknown object.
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
  // An unknown workload gives 404 and must leave its device collection alone, which the next line
  // then deletes.
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/device-collections/dc/workloads/nope").status, 404);
  EXPECT_EQ(Control("POST", "/delete-object?path=/api/device-collections/dc").status, 204);
  EXPECT_EQ(Call("GET", "/device-collections/dc").status, 404);
}

}  // namespace
}  // namespace kestrelon::mockapi
