// A hostile platform cannot reach the user's terminal: for every resource and
// data source and every operation that reads a reply, each string member of
// each reply (at any depth), the error body and the request-id header are
// replaced in turn by text full of terminal escapes, bidirectional overrides
// and a megabyte of padding. Every diagnostic, as it goes out to Terraform,
// must be short, valid UTF-8 and free of raw control and format characters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform.h"
#include "tf/proto6/convert.h"

namespace kestrelon::test_support {
namespace {

const std::string& Hostile() {
  static const std::string s =
      "\x1b[2J\x1b[31mEVIL\x07\x1b]0;title\x07\u009b2J\u202e\u2066\u200b\u00ad" + std::string(1 << 20, 'N') + "\u202e";
  return s;
}

// Why `text` may not go to a terminal; empty when it may.
std::string Unsafe(const std::string& text) {
  static const size_t kMarker = std::string("... [18446744073709551615 more bytes not shown]").size();
  if (!base::IsValidUTF8(text)) return "invalid UTF-8";
  if (text.size() > base::kMaxShownBytes + kMarker) return "longer than the cut: " + std::to_string(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    size_t w = 1;
    base::DecodeRune(text, i, &r, &w);
    const bool control = (r < 0x20 && r != '\n' && r != '\t') || (r >= 0x7F && r <= 0x9F);
    const bool bidi = (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
    if (control || bidi || base::IsInvisibleFormatRune(r))
      return "raw U+" + std::to_string(r) + " at byte " + std::to_string(i);
    i += w;
  }
  return "";
}

// JSON pointers of every string in `j`.
void StringPointers(const nlohmann::json& j, const std::string& at, std::vector<std::string>* out) {
  if (j.is_string()) out->push_back(at);
  if (j.is_object())
    for (const auto& [k, v] : j.items()) StringPointers(v, at + "/" + k, out);
  if (j.is_array())
    for (size_t i = 0; i < j.size(); ++i) StringPointers(j[i], at + "/" + std::to_string(i), out);
}

struct Rewrite {
  std::string name;
  std::function<void(api::Response&)> apply;
};

// The rewrites of one reply: each string of the object, then the failures
// whose text comes from the server.
std::vector<Rewrite> Rewrites(const std::string& object) {
  std::vector<Rewrite> out;
  const nlohmann::json j = nlohmann::json::parse(object);
  std::vector<std::string> pointers;
  StringPointers(j, "", &pointers);
  for (const auto& p : pointers) {
    out.push_back({"member " + p, [j, p](api::Response& r) {
                     if (r.body.empty()) return;  // a DELETE's 204 carries no object
                     nlohmann::json changed = j;
                     changed[nlohmann::json::json_pointer(p)] = Hostile();
                     r.body = changed.dump();
                   }});
  }
  out.push_back({"error message", [](api::Response& r) {
                   r.status_code = 500;
                   r.body = nlohmann::json{{"message", Hostile()}}.dump();
                 }});
  out.push_back({"error body, not JSON", [](api::Response& r) {
                   r.status_code = 502;
                   r.body = Hostile() + "\xff\xc3";
                 }});
  out.push_back({"request id", [](api::Response& r) {
                   r.status_code = 500;
                   r.header.Set("X-Request-Id", Hostile());
                 }});
  return out;
}

void ExpectSafeDiagnostics(const tf::Diagnostics& diags) {
  for (const auto& d : diags) {
    tfplugin6::Diagnostic wire;
    tf::proto6::DiagnosticToProto(d, &wire);
    EXPECT_EQ(Unsafe(wire.summary()), "") << wire.summary().substr(0, 200);
    EXPECT_EQ(Unsafe(wire.detail()), "") << wire.detail().substr(0, 200);
  }
}

void CheckKind(const Kind& kind, bool data_source) {
  SCOPED_TRACE(kind.type_name);
  Platform platform(kind, data_source);
  ASSERT_TRUE(platform.ready());
  tf::Value stored;
  std::vector<Step> steps = {Step::kDataRead};
  if (!data_source) {
    StepResult created = platform.Run(Step::kCreate, {});
    ASSERT_FALSE(created.diagnostics.HasError()) << Summaries(created.diagnostics);
    stored = created.state;
    steps = {Step::kCreate, Step::kRead, Step::kUpdate, Step::kDelete};
  }
  const std::vector<Rewrite> rewrites = Rewrites(kind.object);
  for (Step step : steps) {
    SCOPED_TRACE(StepName(step));
    PlatformDoer& doer = platform.doer();
    doer.rewrite_at = -1;
    StepResult clean = platform.Run(step, stored);
    const int requests = doer.calls;
    if (requests == 0) continue;  // an Update that only records the plan, or refuses without asking
    ASSERT_FALSE(clean.diagnostics.HasError()) << Summaries(clean.diagnostics);
    for (int at = 0; at < requests; ++at) {
      for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE("request " + std::to_string(at) + ", " + rewrite.name);
        doer.rewrite_at = at;
        doer.rewrite = rewrite.apply;
        ExpectSafeDiagnostics(platform.Run(step, stored).diagnostics);
      }
    }
    doer.rewrite_at = -1;
  }
}

TEST(HostileTextTest, Resources) {
  for (const Kind& kind : Resources()) CheckKind(kind, false);
}

TEST(HostileTextTest, DataSources) {
  for (const Kind& kind : DataSources()) CheckKind(kind, true);
}

// Every registered type is in the tables, so a new one cannot be missed.
TEST(HostileTextTest, EveryTypeIsCovered) {
  provider::KestrelonProvider p("test");
  const tf::Context ctx = tf::Context::Background();
  auto listed = [](const std::vector<Kind>& kinds, const std::string& name) {
    for (const Kind& k : kinds)
      if (name == k.type_name) return true;
    return false;
  };
  for (const auto& factory : p.Resources()) {
    tf::MetadataResponse m;
    factory()->Metadata(ctx, {"kestrelon"}, m);
    EXPECT_TRUE(listed(Resources(), m.type_name)) << m.type_name;
  }
  for (const auto& factory : p.DataSources()) {
    tf::MetadataResponse m;
    factory()->Metadata(ctx, {"kestrelon"}, m);
    EXPECT_TRUE(listed(DataSources(), m.type_name)) << m.type_name;
  }
}

}  // namespace
}  // namespace kestrelon::test_support
