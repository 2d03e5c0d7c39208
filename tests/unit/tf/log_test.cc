/*
 * Checks the logger by reading back the lines it writes. A capture object sets the provider's
 * level variable, initialises the logger while stderr points at a temporary file, and later parses
 * that file as one JSON object per line. The logger's target and levels outlive a single test, so
 * a test captures before it logs, and those that change environment variables clear them at the
 * end. The cases cover the line format, escaping of hostile text, level filtering, fields added
 * during server calls, and JSON redaction.
 */
#include "tf/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/text.h"
#include "fake_provider.h"

namespace tf::log {
namespace {

// Points the logger at a fresh file, as if it were the process's stderr at
// start-up; fd 2 itself is restored at once (the logger keeps its copy).
class LogCapture {
 public:
  // Pass null to test with the variable unset. The variable has to be settled before Init, and fd
  // 2 has to point at the file while Init runs; restoring fd 2 earlier would send the log to the
  // real stderr.
  explicit LogCapture(const char* level_env) {
    if (level_env)
      setenv("TF_LOG_PROVIDER_KESTRELON", level_env, 1);
    else
      unsetenv("TF_LOG_PROVIDER_KESTRELON");
    char tmpl[] = "/tmp/tf_log_testXXXXXX";
    // mkstemp fills in the X characters in place, so the template is a writable array and path_ is
    // copied from it afterwards.
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    int saved = dup(2);
    dup2(fd, 2);
    Init("kestrelon", "registry.terraform.io/example/kestrelon");
    dup2(saved, 2);
    close(saved);
    close(fd);
  }
  ~LogCapture() { unlink(path_.c_str()); }
  // Opens the file anew on each call, so it sees what has been written so far. A line that is not
  // valid JSON makes parse throw, which fails the test.
  std::vector<nlohmann::json> Lines() const {
    std::ifstream in(path_);
    std::vector<nlohmann::json> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The raw bytes, for checks on escapes that parsing the JSON would undo.
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

TEST(LogTest, LineFormat) {
  LogCapture cap(nullptr);
  base::Context ctx = base::Context::Background();
  // The second field tries to replace the logger's own "@level" key; the checks below expect
  // "info" to win.
  Info(ctx, "issued <certificate>", {{"serial", "0A:0B"}, {"@level", "spoofed"}});
  // Redirecting stderr later must not move the log.
  int devnull = open("/dev/null", O_WRONLY);
  int saved = dup(2);
  dup2(devnull, 2);
  Debug(ctx, "after redirect");
  dup2(saved, 2);
  close(saved);
  close(devnull);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["@level"], "info");
  EXPECT_EQ(lines[0]["@message"], "issued <certificate>");
  EXPECT_EQ(lines[0]["@module"], "kestrelon");
  EXPECT_EQ(lines[0]["serial"], "0A:0B");
  EXPECT_EQ(lines[1]["@message"], "after redirect");
  // Six fractional digits are required, and the zone is either Z or a numeric offset.
  std::regex ts(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(lines[0]["@timestamp"].get<std::string>(), ts)) << lines[0]["@timestamp"];
  EXPECT_NE(cap.Text().find("\\u003ccertificate\\u003e"), std::string::npos);  // HTML-safe, like hclog
}

// Server text in a message or a field reaches Terraform's log output (and
// so the terminal) escaped and cut, as in diagnostics.
TEST(LogTest, ServerTextIsSafeForATerminal) {
  LogCapture cap(nullptr);
  base::Context ctx = base::Context::Background();
  // Control characters and a right-to-left override, followed by 1 << 20 = 1048576 filler bytes,
  // so that one value tests both escaping and cutting.
  const std::string hostile = "\x1b[2J\x07\u202e" + std::string(1 << 20, 'N');
  Debug(ctx, "read provisioner " + hostile, {{"x_request_id", hostile}});
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  for (const std::string& text :
       {lines[0]["@message"].get<std::string>(), lines[0]["x_request_id"].get<std::string>()}) {
    // These two checks look for the raw characters, the next for their escapes. In that literal
    // the doubled backslash stands for one real backslash in the parsed text.
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
    EXPECT_NE(text.find("\\x1b[2J\\x07\\u202e"), std::string::npos) << text.substr(0, 40);
    // The extra 40 bytes leave room for the text around the shown part, such as the prefix of the
    // message and the note about bytes not shown.
    EXPECT_LE(text.size(), base::kMaxShownBytes + 40);
    EXPECT_NE(text.find(" more bytes not shown]"), std::string::npos);
  }
}

TEST(LogTest, LevelsFromEnvironment) {
  struct Case {
    const char* env;
    std::vector<std::string> want;
  };
  // An unset or unrecognised level keeps everything, and " WARN " shows that case and surrounding
  // blanks do not matter. A named level keeps itself and those above it.
  const Case cases[] = {
      {nullptr, {"trace", "debug", "info", "warn", "error"}},
      {"bogus", {"trace", "debug", "info", "warn", "error"}},
      {" WARN ", {"warn", "error"}},
      {"debug", {"debug", "info", "warn", "error"}},
      {"error", {"error"}},
      {"off", {}},
  };
  base::Context ctx = base::Context::Background();
  for (const auto& c : cases) {
    // A new capture per row runs Init again, which is what makes the changed variable count, and
    // gives the row an empty file.
    LogCapture cap(c.env);
    Trace(ctx, "m");
    Debug(ctx, "m");
    Info(ctx, "m");
    Warn(ctx, "m");
    Error(ctx, "m");
    std::vector<std::string> got;
    for (const auto& l : cap.Lines()) got.push_back(l["@level"]);
    // A null pointer must not be streamed as a string, hence the substitute text.
    EXPECT_EQ(got, c.want) << (c.env ? c.env : "unset");
  }
  unsetenv("TF_LOG_PROVIDER_KESTRELON");
}

// Under Terraform, a line is written only when both Terraform (which drops
// provider lines below TF_LOG_PROVIDER, else TF_LOG; with neither, all of
// them) and our own level keep it.
TEST(LogTest, FollowsTheLevelTerraformKeeps) {
  struct Case {
    const char* tf_log_provider;
    const char* tf_log;
    const char* ours;
    std::vector<std::string> want;
  };
  // An empty TF_LOG_PROVIDER falls through to TF_LOG, but "off" does not: it silences the log even
  // with TF_LOG at trace. In the last row Terraform keeps everything and our own level cuts it
  // down to errors.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {}},
      {nullptr, "debug", nullptr, {"debug", "info", "warn", "error"}},
      {"info", "trace", nullptr, {"info", "warn", "error"}},
      {"", "WARN", nullptr, {"warn", "error"}},
      {nullptr, "json", nullptr, {"trace", "debug", "info", "warn", "error"}},
      {nullptr, "bogus", nullptr, {"trace", "debug", "info", "warn", "error"}},
      {"off", "trace", nullptr, {}},
      {nullptr, "trace", "error", {"error"}},
  };
  base::Context ctx = base::Context::Background();
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    set("TF_LOG_PROVIDER", c.tf_log_provider);
    set("TF_LOG", c.tf_log);
    LogCapture cap(c.ours);
    // Runs after both variables are set and after Init, so the row's values are the ones in force
    // when the lines are written.
    FollowClientLevel();
    // Error is the highest level used here, so it is enabled exactly when the row expects at least
    // one line.
    EXPECT_EQ(Enabled(Level::kError), !c.want.empty());
    Trace(ctx, "m");
    Debug(ctx, "m");
    Info(ctx, "m");
    Warn(ctx, "m");
    Error(ctx, "m");
    std::vector<std::string> got;
    for (const auto& l : cap.Lines()) got.push_back(l["@level"]);
    EXPECT_EQ(got, c.want) << (c.tf_log_provider ? c.tf_log_provider : "unset") << " / "
                           << (c.tf_log ? c.tf_log : "unset") << " / " << (c.ours ? c.ours : "unset");
  }
  // Back to a client that keeps everything, for the other tests.
  setenv("TF_LOG_PROVIDER", "trace", 1);
  // The level has to be taken over while the variable still says trace. Unsetting it first would
  // give the state of the first row, where nothing is logged, and later tests would find empty
  // files.
  FollowClientLevel();
  unsetenv("TF_LOG_PROVIDER");
  unsetenv("TF_LOG");
  unsetenv("TF_LOG_PROVIDER_KESTRELON");
}

TEST(LogTest, RPCFieldsAndScopes) {
  using namespace tf::test_support;
  LogCapture cap(nullptr);
  TheHooks() = Hooks();
  // The hook logs with a background context instead of the call's own, so the RPC fields must
  // reach the line without being handed over by the hook. It also sets tf_rpc itself to test which
  // value wins.
  TheHooks().read = [](ReadResponse&) { Trace(base::Context::Background(), "read", {{"tf_rpc", "mine"}}); };
  TheHooks().read_data = [](tf::ReadDataSourceResponse&) { Trace(base::Context::Background(), "read data"); };
  fw::Server server([] { return std::make_unique<TestProvider>(); }, "registry.terraform.io/example/kestrelon");
  base::Context ctx = server.NewRPCContext();
  Type t = ThingSchema().ObjectType();
  server.ReadResource(ctx, "test_thing", DV(Value::Object(t, {{"id", Value::String("1")}}), t), "");
  Type lt = Type::Object({{"name", Type::String()}, {"value", Type::String()}});
  server.ReadDataSource(ctx, "test_lookup", DV(Value::Object(lt, {{"name", Value::String("a")}}), lt));
  Trace(ctx, "outside");
  TheHooks() = Hooks();

  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The shape of a random UUID: the third group starts with the version digit 4 and the fourth
  // with 8, 9, a or b.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_EQ(lines[0]["tf_rpc"], "mine");  // per-call fields win
  EXPECT_EQ(lines[0]["tf_resource_type"], "test_thing");
  EXPECT_EQ(lines[0]["tf_provider_addr"], "registry.terraform.io/example/kestrelon");
  EXPECT_TRUE(std::regex_match(lines[0]["tf_req_id"].get<std::string>(), uuid));
  EXPECT_EQ(lines[1]["tf_rpc"], "ReadDataSource");
  EXPECT_EQ(lines[1]["tf_data_source_type"], "test_lookup");
  EXPECT_FALSE(lines[1].contains("tf_resource_type"));
  // Two calls on one context still get different request IDs.
  EXPECT_NE(lines[0]["tf_req_id"], lines[1]["tf_req_id"]);
  EXPECT_FALSE(lines[2].contains("tf_rpc"));  // scopes end with the RPC
}

TEST(LogTest, RedactJSON) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A named key is removed at any depth, inside arrays too, and the remaining keys keep their
  // order. Text that does not parse is replaced whole, since no key can be found in it.
  const Case cases[] = {
      {R"({"name":"a","password":"p","nested":[{"password":"q","keep":1}]})", R"({"name":"a","nested":[{"keep":1}]})"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {"not json", "<redacted: not JSON>"},
      {R"("just a string")", R"("just a string")"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactJSON(c.in, {"password"}), c.want) << c.in;
}

}  // namespace
}  // namespace tf::log
