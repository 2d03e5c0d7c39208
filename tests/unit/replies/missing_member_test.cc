// A create reply that leaves out a member, or sends it as null, never leaves
// an unknown value in the new state (Terraform would save the new object
// tainted and replace it on the next plan): each member of every resource's
// create reply, at any depth, is dropped and nulled in turn, and the create
// either writes a wholly known state or fails with a diagnostic of its own
// and writes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform.h"
#include "tf/fw/plan.h"

namespace kestrelon::test_support {
namespace {

// JSON pointers of every object member in `j`.
void MemberPointers(const nlohmann::json& j, const std::string& at, std::vector<std::string>* out) {
  if (!j.is_object()) return;
  for (const auto& [k, v] : j.items()) {
    out->push_back(at + "/" + k);
    MemberPointers(v, at + "/" + k, out);
  }
}

TEST(MissingMemberTest, CreateEndsKnownOrInItsOwnError) {
  for (const Kind& kind : Resources()) {
    SCOPED_TRACE(kind.type_name);
    Platform platform(kind, false);
    ASSERT_TRUE(platform.ready());
    const nlohmann::json object = nlohmann::json::parse(kind.object);
    std::vector<std::string> pointers;
    MemberPointers(object, "", &pointers);
    for (const auto& p : pointers) {
      for (bool drop : {true, false}) {
        SCOPED_TRACE((drop ? "without " : "null ") + p);
        nlohmann::json changed = object;
        const nlohmann::json::json_pointer ptr(p);
        if (drop) {
          changed[ptr.parent_pointer()].erase(ptr.back());
        } else {
          changed[ptr] = nullptr;
        }
        platform.doer().rewrite_at = 0;
        platform.doer().rewrite = [body = changed.dump()](api::Response& r) { r.body = body; };
        StepResult out = platform.Run(Step::kCreate, {});
        if (out.diagnostics.HasError()) {
          EXPECT_FALSE(out.state_written) << Summaries(out.diagnostics);
        } else {
          ASSERT_TRUE(out.state_written);
          std::string unknown;
          for (const auto& path : tf::fw::UnknownPaths(out.state)) unknown += path.String() + " ";
          EXPECT_EQ(unknown, "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrelon::test_support
