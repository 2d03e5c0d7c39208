/*
 * Checks the conversion of schemas, functions, diagnostics and function errors into their
 * Terraform protocol 6 messages. Tests build a framework value, convert it into a fresh protobuf
 * message and compare the fields. Sample supplies the schema shared by several tests, while Names
 * and Find read the converted attributes, by order and by name. The diagnostic tests also cover
 * attribute paths and the cleaning of text before it is sent.
 */
#include "tf/proto6/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace tf::proto6 {
namespace {

// Keeps the order of the message, so comparing the result with a literal list checks sorting as
// well as presence.
std::vector<std::string> Names(const google::protobuf::RepeatedPtrField<tfplugin6::Schema::Attribute>& attrs) {
  std::vector<std::string> out;
  for (const auto& a : attrs) out.push_back(a.name());
  return out;
}

// The attributes are declared in the order zeta, alpha, Beta, count, nested, and inside nested y
// comes before x. Output that merely kept declaration order would therefore fail the order checks.
Schema Sample() {
  Schema s;
  s.version = 3;
  s.description = "plain";
  s.markdown_description = "**md**";
  s.attributes = {
      StringAttribute("zeta").Optional().Description("only plain"),
      StringAttribute("alpha").Required().Sensitive().Description("plain").Markdown("markdown"),
      SetAttribute("Beta", Type::String()).Optional().Computed().Deprecated("old"),
      Int64Attribute("count").Computed(),
      SingleNestedAttribute("nested", {StringAttribute("y").Required().Sensitive(), BoolAttribute("x").Optional()})
          .Optional()
          .Markdown("obj"),
  };
  return s;
}

// Returns a reference into s, so the schema must outlive the result. A missing name records a
// failure without stopping the test and yields an empty message; that message is static so the
// reference stays valid after the return.
const tfplugin6::Schema::Attribute& Find(const tfplugin6::Schema& s, const std::string& name) {
  for (const auto& a : s.block().attributes())
    if (a.name() == name) return a;
  static tfplugin6::Schema::Attribute none;
  ADD_FAILURE() << "no attribute " << name;
  return none;
}

TEST(SchemaToProto, BlockAttributesAndVersion) {
  tfplugin6::Schema out;
  SchemaToProto(Sample(), true, &out);
  EXPECT_EQ(out.version(), 3);
  EXPECT_EQ(out.block().version(), 0) << "only the outer Schema carries the version";
  // Sample sets both a plain and a Markdown description; the Markdown one wins and the kind says
  // so.
  EXPECT_EQ(out.block().description(), "**md**");
  EXPECT_EQ(out.block().description_kind(), tfplugin6::MARKDOWN);
  // Bytewise: upper case sorts first.
  EXPECT_EQ(Names(out.block().attributes()), (std::vector<std::string>{"Beta", "alpha", "count", "nested", "zeta"}));

  tfplugin6::Schema unversioned;
  // With false the version 3 from Sample is left out, and the field reads as its protobuf default,
  // 0.
  SchemaToProto(Sample(), false, &unversioned);
  EXPECT_EQ(unversioned.version(), 0);
}

TEST(SchemaToProto, EachAttribute) {
  tfplugin6::Schema out;
  SchemaToProto(Sample(), true, &out);
  // The type field holds JSON text, which is why the quotes belong to the value: a string is
  // "string" with its quotes, a set of strings is ["set","string"]. An attribute with a nested
  // type leaves it empty.
  struct Want {
    std::string name, type, description;
    tfplugin6::StringKind kind;
    bool required, optional, computed, sensitive, deprecated;
  };
  // The descriptions cover three choices: zeta has only plain text and stays PLAIN, alpha has both
  // and sends the Markdown, Beta has none and gives an empty PLAIN text. Beta's deprecation
  // message "old" is expected here just as a true flag.
  const std::vector<Want> wants = {
      {"zeta", "\"string\"", "only plain", tfplugin6::PLAIN, false, true, false, false, false},
      {"alpha", "\"string\"", "markdown", tfplugin6::MARKDOWN, true, false, false, true, false},
      {"Beta", "[\"set\",\"string\"]", "", tfplugin6::PLAIN, false, true, true, false, true},
      {"count", "\"number\"", "", tfplugin6::PLAIN, false, false, true, false, false},
      {"nested", "", "obj", tfplugin6::MARKDOWN, false, true, false, false, false},
  };
  for (const Want& w : wants) {
    const auto& a = Find(out, w.name);
    EXPECT_EQ(a.type(), w.type) << w.name;
    EXPECT_EQ(a.description(), w.description) << w.name;
    EXPECT_EQ(a.description_kind(), w.kind) << w.name;
    EXPECT_EQ(a.required(), w.required) << w.name;
    EXPECT_EQ(a.optional(), w.optional) << w.name;
    EXPECT_EQ(a.computed(), w.computed) << w.name;
    EXPECT_EQ(a.sensitive(), w.sensitive) << w.name;
    EXPECT_EQ(a.deprecated(), w.deprecated) << w.name;
    EXPECT_FALSE(a.write_only()) << w.name;
    // Checks both directions: nested must carry a nested type and the other four must not.
    EXPECT_EQ(a.has_nested_type(), w.name == "nested") << w.name;
  }
}

TEST(SchemaToProto, SingleNestedAttribute) {
  tfplugin6::Schema out;
  SchemaToProto(Sample(), true, &out);
  const auto& nested = Find(out, "nested");
  // Stops here if the nested type is absent, since reading an unset message gives an empty default
  // and attributes(1) below would be out of range.
  ASSERT_TRUE(nested.has_nested_type());
  EXPECT_EQ(nested.nested_type().nesting(), tfplugin6::Schema::Object::SINGLE);
  EXPECT_EQ(nested.nested_type().min_items(), 0);
  EXPECT_EQ(nested.nested_type().max_items(), 0);
  EXPECT_EQ(Names(nested.nested_type().attributes()), (std::vector<std::string>{"x", "y"}));
  // Flags stay where they were declared: nothing propagates.
  const auto& y = nested.nested_type().attributes(1);
  EXPECT_TRUE(y.required());
  EXPECT_TRUE(y.sensitive());
  EXPECT_EQ(y.type(), "\"string\"");
  EXPECT_FALSE(nested.sensitive());
  EXPECT_EQ(nested.nested_type().attributes(0).type(), "\"bool\"");
}

TEST(SchemaToProto, WriteOnlyAndSetNested) {
  Schema s;
  s.attributes = {
      StringAttribute("secret_wo").Optional().Sensitive().WriteOnly(),
      SetNestedAttribute("rules", {StringAttribute("name").Required()}).Optional(),
  };
  tfplugin6::Schema out;
  SchemaToProto(s, true, &out);
  const auto& secret = Find(out, "secret_wo");
  EXPECT_TRUE(secret.write_only());
  EXPECT_TRUE(secret.sensitive());
  EXPECT_EQ(secret.type(), "\"string\"");
  const auto& rules = Find(out, "rules");
  EXPECT_FALSE(rules.write_only());
  // The shape of a nested attribute travels in nested_type, so the type text stays empty.
  EXPECT_EQ(rules.type(), "");
  ASSERT_TRUE(rules.has_nested_type());
  EXPECT_EQ(rules.nested_type().nesting(), tfplugin6::Schema::Object::SET);
  EXPECT_EQ(Names(rules.nested_type().attributes()), (std::vector<std::string>{"name"}));
}

TEST(FunctionToProto, DefinitionParametersAndReturn) {
  FunctionDefinition f;
  f.summary = "sum";
  f.description = "plain";
  f.markdown_description = "**md**";
  // The type of this parameter is never set, so the "string" expected below is the default of
  // FunctionParameter. The variadic one sets its type explicitly.
  FunctionParameter p;
  p.name = "pem";
  p.allow_null = true;
  p.description = "the text";
  f.parameters = {p};
  FunctionParameter rest;
  rest.name = "more";
  rest.type = Type::List(Type::String());
  rest.allow_unknown = true;
  f.variadic_parameter = rest;
  f.return_type = Type::Number();
  tfplugin6::Function out;
  FunctionToProto(f, &out);
  EXPECT_EQ(out.summary(), "sum");
  EXPECT_EQ(out.description(), "**md**");
  EXPECT_EQ(out.description_kind(), tfplugin6::MARKDOWN);
  ASSERT_EQ(out.parameters_size(), 1);
  EXPECT_EQ(out.parameters(0).name(), "pem");
  EXPECT_EQ(out.parameters(0).type(), "\"string\"");
  EXPECT_TRUE(out.parameters(0).allow_null_value());
  EXPECT_FALSE(out.parameters(0).allow_unknown_values());
  EXPECT_EQ(out.parameters(0).description(), "the text");
  EXPECT_EQ(out.parameters(0).description_kind(), tfplugin6::PLAIN);
  ASSERT_TRUE(out.has_variadic_parameter());
  EXPECT_EQ(out.variadic_parameter().type(), "[\"list\",\"string\"]");
  EXPECT_TRUE(out.variadic_parameter().allow_unknown_values());
  EXPECT_EQ(out.return_().type(), "\"number\"");

  tfplugin6::Function fixed;
  // Same definition without the variadic parameter, converted into a new message so that nothing
  // from the first conversion can remain in it.
  f.variadic_parameter.reset();
  FunctionToProto(f, &fixed);
  EXPECT_FALSE(fixed.has_variadic_parameter());
}

TEST(DiagnosticToProto, SeverityTextAndPath) {
  struct Case {
    Diagnostic in;
    tfplugin6::Diagnostic::Severity severity;
    // Kept apart from steps because an empty Path() and no path at all both render as "". Only the
    // presence of the attribute field tells them apart.
    bool has_attribute;
    std::string steps;  // a compact rendering of the steps
  };
  // Joins the steps into one string: a name gives .name, a string key gives ["key"], an integer
  // gives [n]. Root "l", list index 3 and map key "k" become .l[3]["k"].
  auto render = [](const tfplugin6::AttributePath& p) {
    std::string s;
    for (const auto& st : p.steps()) {
      if (st.has_attribute_name()) s += "." + st.attribute_name();
      if (st.has_element_key_string()) s += "[\"" + st.element_key_string() + "\"]";
      if (st.has_element_key_int()) s += "[" + std::to_string(st.element_key_int()) + "]";
    }
    return s;
  };
  // In the last row the name after the set value is dropped too, so the result is .tags and not
  // .tags.y, which would point at the wrong place.
  const std::vector<Case> cases = {
      {{Severity::kError, "S", "D", std::nullopt}, tfplugin6::Diagnostic::ERROR, false, ""},
      {{Severity::kWarning, "S", "D", std::nullopt}, tfplugin6::Diagnostic::WARNING, false, ""},
      {{Severity::kError, "S", "D", Path()}, tfplugin6::Diagnostic::ERROR, true, ""},
      {{Severity::kError, "S", "D", Path::Root("settings").AtName("mode")},
       tfplugin6::Diagnostic::ERROR,
       true,
       ".settings.mode"},
      {{Severity::kError, "S", "D", Path::Root("l").AtListIndex(3).AtMapKey("k")},
       tfplugin6::Diagnostic::ERROR,
       true,
       ".l[3][\"k\"]"},
      // A set element cannot be addressed: the path stops before it.
      {{Severity::kError, "S", "D", Path::Root("tags").AtSetValue("\"x\"").AtName("y")},
       tfplugin6::Diagnostic::ERROR,
       true,
       ".tags"},
  };
  for (const Case& c : cases) {
    tfplugin6::Diagnostic out;
    DiagnosticToProto(c.in, &out);
    EXPECT_EQ(out.severity(), c.severity);
    EXPECT_EQ(out.summary(), "S");
    EXPECT_EQ(out.detail(), "D");
    EXPECT_EQ(out.has_attribute(), c.has_attribute);
    // Reading the attribute when it is unset gives an empty default message, which renders as "",
    // so rows without a path need no branch.
    EXPECT_EQ(render(out.attribute()), c.steps);
  }
  tfplugin6::Diagnostic bad;
  // The bytes ff and fe never occur in valid UTF-8, and protobuf string fields must be valid
  // UTF-8. Each is replaced by U+FFFD, encoded as ef bf bd.
  DiagnosticToProto({Severity::kError, "bad \xff", "det\xfe", std::nullopt}, &bad);
  EXPECT_EQ(bad.summary(), "bad \xef\xbf\xbd");
  EXPECT_EQ(bad.detail(), "det\xef\xbf\xbd");
}

// Whatever a resource put in a diagnostic, what reaches Terraform is safe for
// a terminal: escaped, cut, valid UTF-8; ordinary texts are as written.
TEST(DiagnosticToProto, TextIsSafeForATerminal) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const std::string big(1 << 20, 'N');
  // Newlines and quotes pass unchanged, while escape, bell and the bidi override become visible
  // text. In the long row "id " takes 3 of the kMaxShownBytes, leaving room for kMaxShownBytes - 3
  // letters. The input is 1048576 + 3 bytes, so the count of hidden bytes is that sum minus the
  // limit.
  const Case cases[] = {
      {"ordinary", "Request \"r-1\" received status 500 reading collection \"devs\": boom\nline 2",
       "Request \"r-1\" received status 500 reading collection \"devs\": boom\nline 2"},
      {"terminal escapes", "Unknown type for provisioner \x1b[2J\x1b[31mEVIL\x07",
       "Unknown type for provisioner \\x1b[2J\\x1b[31mEVIL\\x07"},
      {"bidi override", "name \u202eexe.txt", "name \\u202eexe.txt"},
      {"long", "id " + big,
       "id " + big.substr(0, base::kMaxShownBytes - 3) + "... [" +
           std::to_string(big.size() + 3 - base::kMaxShownBytes) + " more bytes not shown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfplugin6::Diagnostic out;
    DiagnosticToProto({Severity::kError, c.text, c.text, std::nullopt}, &out);
    EXPECT_EQ(out.summary(), c.want);
    EXPECT_EQ(out.detail(), c.want);
    tfplugin6::FunctionError error;
    // Function errors get the same treatment as diagnostics, and the argument index passes through
    // untouched.
    FunctionErrorToProto({c.text, 1}, &error);
    EXPECT_EQ(error.text(), c.want);
    EXPECT_EQ(error.function_argument(), 1);
  }
}

}  // namespace
}  // namespace tf::proto6
