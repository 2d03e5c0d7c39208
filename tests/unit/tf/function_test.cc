// Provider functions through the server: definitions in the schema and in
// GetFunctions, argument decoding, results, and errors with their argument.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_provider.h"
#include "tf/fw/server.h"

namespace tf::test_support {
namespace {

// A function scripted by a definition and a body.
class Scripted : public Function {
 public:
  using Body = std::function<void(const FunctionRunRequest&, FunctionRunResponse&)>;
  // Both strings and the body are taken by value and moved in, so a Scripted object owns
  // everything it needs after its factory lambda returns.
  Scripted(std::string name, FunctionDefinition def, Body body)
      : name_(std::move(name)), def_(std::move(def)), body_(std::move(body)) {}
  void Metadata(const Context&, FunctionMetadataResponse& resp) override { resp.name = name_; }
  void Definition(const Context&, FunctionDefinitionResponse& resp) override { resp.definition = def_; }
  // The body alone decides the outcome: it may set a result, set an error, do neither or throw,
  // and the server has to turn that into a reply. Arguments arrive as decoded values, so a body
  // can index them directly.
  void Run(const Context&, const FunctionRunRequest& req, FunctionRunResponse& resp) override { body_(req, resp); }

 private:
  std::string name_;
  FunctionDefinition def_;
  Body body_;
};

FunctionParameter Param(std::string name, bool allow_null = false) {
  FunctionParameter p;
  p.name = std::move(name);
  p.allow_null = allow_null;
  p.markdown_description = "the " + p.name;
  return p;
}

// The return type defaults to string, which the wrong_type function relies on: its Bool result
// then contradicts its own definition. A variadic parameter is held apart from the fixed ones, so
// the definition of join has one entry in parameters, not two.
FunctionDefinition Def(std::vector<FunctionParameter> params, std::optional<FunctionParameter> variadic = std::nullopt,
                       Type ret = Type::String()) {
  FunctionDefinition d;
  d.summary = "a summary";
  d.markdown_description = "a description";
  d.parameters = std::move(params);
  d.variadic_parameter = std::move(variadic);
  d.return_type = std::move(ret);
  return d;
}

// Offers six well-formed functions and, when faulty, three more whose definitions break a rule.
// The entries are factories that capture nothing, so a fresh Scripted object is made on each call
// and no state passes from one to another.
class FunctionProvider : public TestProvider {
 public:
  explicit FunctionProvider(bool faulty) : faulty_(faulty) {}
  std::vector<FunctionFactory> Functions() override {
    std::vector<FunctionFactory> out = {
        [] {
          return std::make_unique<Scripted>("upper", Def({Param("text")}), [](const auto& req, auto& resp) {
            std::string s = req.arguments[0].AsString();
            // Leaves before a result is set, so the reply carries the error alone. Positions count
            // from zero, so this one points at the first argument.
            if (s == "bad") return resp.SetArgumentError(0, "text must not be bad");
            // toupper is undefined for negative values other than EOF, and a plain char above 0x7F
            // may be negative, hence the detour through unsigned char.
            for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            resp.result = Value::String(s);
          });
        },
        [] {
          return std::make_unique<Scripted>(
              "join", Def({Param("sep")}, Param("part")), [](const auto& req, auto& resp) {
                std::string s;
                // Argument 0 is the separator and the variadic parts follow it, so the loop starts
                // at 1 and adds the separator from the second part on. For "-", "a", "b", "c" the
                // string grows as "a", "a-b", "a-b-c". With the separator alone the loop does not
                // run and the result is an empty string, not null.
                for (size_t i = 1; i < req.arguments.size(); i++)
                  s += (i > 1 ? req.arguments[0].AsString() : "") + req.arguments[i].AsString();
                resp.result = Value::String(s);
              });
        },
        [] {
          return std::make_unique<Scripted>("or_default", Def({Param("v", true)}), [](const auto& req, auto& resp) {
            // Null gets this far because the parameter allows it. For upper the server refuses a
            // null first, so that body has no check of its own.
            resp.result = req.arguments[0].IsNull() ? Value::String("default") : req.arguments[0];
          });
        },
        [] {
          return std::make_unique<Scripted>("wrong_type", Def({}),
                                            [](const auto&, auto& resp) { resp.result = Value::Bool(true); });
        },
        [] {
          return std::make_unique<Scripted>("throws", Def({}),
                                            [](const auto&, auto&) -> void { throw std::runtime_error("kaput"); });
        },
        [] {
          return std::make_unique<Scripted>("far_argument", Def({Param("a")}), [](const auto&, auto& resp) {
            // The function has one parameter, so position 5 lies outside any valid call. The table
            // below expects the text to survive and the position to be dropped.
            resp.SetArgumentError(5, "no such argument");
          });
        },
    };
    if (faulty_) {
      out.push_back([] { return std::make_unique<Scripted>("Bad-Name", Def({}), [](const auto&, auto&) {}); });
      out.push_back([] {
        return std::make_unique<Scripted>("twice", Def({Param("a"), Param("a")}), [](const auto&, auto&) {});
      });
      // Repeats the name of the first entry in the list. This is the fault that the listing
      // reports.
      out.push_back([] { return std::make_unique<Scripted>("upper", Def({}), [](const auto&, auto&) {}); });
    }
    return out;
  }

 private:
  bool faulty_;
};

fw::DynamicValue Str(const char* s) { return DV(Value::String(s), Type::String()); }
// An encoded null of string type. It differs from a default-constructed DynamicValue, which holds
// no encoding at all; the table expects the same error for both.
const fw::DynamicValue kNullArg = DV(Value::Null(Type::String()), Type::String());

class FunctionTest : public ::testing::Test {
 protected:
  fw::Server server{[] { return std::make_unique<FunctionProvider>(false); }, "registry.terraform.io/example/test"};
  // Must stay below server: members are initialised in declaration order, and this initialiser
  // calls server.
  base::Context ctx = server.NewRPCContext();
};

TEST_F(FunctionTest, Calls) {
  struct Case {
    const char* name;
    std::string function;
    std::vector<fw::DynamicValue> args;
    std::string result;  // display form; empty when an error is expected
    std::string error;   // the start of the text; "*": any text
    // The zero-based position expected with the error. With nullopt the error must carry no
    // position, as for a wrong number of arguments, which no single argument is to blame for.
    std::optional<int64_t> argument;
  };
  // In the row with an unknown argument, the body of upper has no path that yields an unknown, so
  // "<unknown>" must come from the server. In the variadic row with a null, position 2 counts over
  // the whole call: separator 0, "a" 1, the null 2.
  const Case cases[] = {
      {"result", "upper", {Str("abc")}, R"("ABC")", "", std::nullopt},
      {"argument error", "upper", {Str("bad")}, "", "text must not be bad", 0},
      {"JSON argument", "upper", {fw::DynamicValue{"", R"("json")"}}, R"("JSON")", "", std::nullopt},
      {"undecodable argument", "upper", {fw::DynamicValue{"\x93", ""}}, "", "*", 0},
      {"argument of another type", "upper", {DV(Value::Bool(true), Type::Bool())}, "", "*", 0},
      {"null not allowed", "upper", {kNullArg}, "", "argument must not be null", 0},
      {"unset argument is null", "upper", {fw::DynamicValue{}}, "", "argument must not be null", 0},
      {"null allowed", "or_default", {kNullArg}, R"("default")", "", std::nullopt},
      {"unknown argument gives an unknown result",
       "upper",
       {DV(Value::Unknown(Type::String()), Type::String())},
       "<unknown>",
       "",
       std::nullopt},
      {"too many",
       "upper",
       {Str("a"), Str("b")},
       "",
       "Function \"upper\" takes 1 argument, but it was called with 2.",
       std::nullopt},
      {"too few", "upper", {}, "", "Function \"upper\" takes 1 argument, but it was called with 0.", std::nullopt},
      {"variadic", "join", {Str("-"), Str("a"), Str("b"), Str("c")}, R"("a-b-c")", "", std::nullopt},
      {"variadic, none given", "join", {Str("-")}, R"("")", "", std::nullopt},
      {"variadic argument error names its position",
       "join",
       {Str("-"), Str("a"), kNullArg},
       "",
       "argument must not be null",
       2},
      {"variadic, too few",
       "join",
       {},
       "",
       "Function \"join\" takes at least 1 argument, but it was called with 0.",
       std::nullopt},
      {"result of the wrong type",
       "wrong_type",
       {},
       "",
       "Invalid Function Result: The function \"wrong_type\"",
       std::nullopt},
      {"exception", "throws", {}, "", "Unexpected Provider Error: ", std::nullopt},
      {"argument position outside the call", "far_argument", {Str("a")}, "", "no such argument", std::nullopt},
      {"unknown function",
       "nope",
       {},
       "",
       "Function Not Found: No function named \"nope\" was found in the provider.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = server.CallFunction(ctx, c.function, c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error.has_value()) << c.name << ": " << (r.error ? r.error->text : "");
      // The reply is decoded as a string and compared in display form, which keeps the quotes.
      // That is why expected strings are written with quotes while "<unknown>" has none.
      EXPECT_EQ(FromDV(r.result, Type::String()).Display(), c.result) << c.name;
      continue;
    }
    // An ASSERT, because the checks below dereference the error.
    ASSERT_TRUE(r.error.has_value()) << c.name;
    // A failed call must not also hand back a value, not even one the body had set, as wrong_type
    // does.
    EXPECT_TRUE(r.result.empty()) << c.name;
    // The star is for failures whose wording this test does not pin down, such as decoding errors.
    // Other rows compare a prefix, so a long message can be given by its start.
    if (c.error == "*")
      EXPECT_FALSE(r.error->text.empty()) << c.name;
    else
      EXPECT_EQ(r.error->text.substr(0, c.error.size()), c.error) << c.name << ": " << r.error->text;
    EXPECT_EQ(r.error->argument, c.argument) << c.name;
  }
}

TEST_F(FunctionTest, DefinitionsInSchemaMetadataAndGetFunctions) {
  auto schema = server.GetProviderSchema(ctx);
  ASSERT_TRUE(schema.diagnostics.empty());
  // The count matches the six entries of the provider without faults, so a function lost or added
  // on the way into the schema shows up here.
  ASSERT_EQ(schema.functions.size(), 6u);
  const FunctionDefinition& join = schema.functions.at("join");
  EXPECT_EQ(join.summary, "a summary");
  ASSERT_EQ(join.parameters.size(), 1u);
  EXPECT_EQ(join.parameters[0].name, "sep");
  ASSERT_TRUE(join.variadic_parameter.has_value());
  EXPECT_EQ(join.variadic_parameter->name, "part");
  EXPECT_TRUE(schema.functions.at("or_default").parameters[0].allow_null);

  auto fns = server.GetFunctions(ctx);
  EXPECT_TRUE(fns.diagnostics.empty());
  EXPECT_EQ(fns.functions.size(), 6u);
  auto meta = server.GetMetadata(ctx);
  // The provider lists upper first, while the metadata is expected in alphabetical order, so the
  // reply must not depend on the order of registration.
  EXPECT_EQ(meta.functions,
            (std::vector<std::string>{"far_argument", "join", "or_default", "throws", "upper", "wrong_type"}));
}

TEST(FunctionDefinitionFaults, AreDiagnostics) {
  fw::Server server{[] { return std::make_unique<FunctionProvider>(true); }, "registry.terraform.io/example/test"};
  auto ctx = server.NewRPCContext();
  std::vector<std::string> summaries;
  for (const auto& d : server.GetProviderSchema(ctx).diagnostics) summaries.push_back(d.summary);
  // The provider has three faults, yet the listing reports the duplicate name alone. The bad name
  // and the repeated parameter surface when those functions are called, as checked below.
  EXPECT_EQ(summaries, (std::vector<std::string>{"Duplicate Function Name Defined"}));

  // The listing failed, so GetFunctions offers nothing; a call still meets
  // the faults of its own definition.
  auto fns = server.GetFunctions(ctx);
  EXPECT_EQ(fns.functions.size(), 0u);
  // Two arguments match the two declared parameters, so a wrong count cannot be what fails here.
  auto call = server.CallFunction(ctx, "twice", {Str("a"), Str("b")});
  ASSERT_TRUE(call.error.has_value());
  EXPECT_EQ(call.error->text,
            "Invalid Function Definition: The function \"twice\" has two parameters named \"a\". This is always an "
            "issue with the provider and should be reported to the provider developers.");
  auto bad = server.CallFunction(ctx, "Bad-Name", {});
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_NE(bad.error->text.find("has a name that is not lowercase letters"), std::string::npos);
}

}  // namespace
}  // namespace tf::test_support
