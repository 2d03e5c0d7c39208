/*
 * Exercises how diagnostics, paths, schema-backed values and plain structs fit together. A test
 * schema yields an object type, raw values are built from that type, and Data, Plan or State wraps
 * a raw value together with a pointer to the schema. Single attributes are then read or written by
 * path, and whole objects are copied to and from structs through field tables. Expected results
 * are mostly compared in display form, where null and unknown are spelled out.
 */
#include "tf/data.h"

#include <gtest/gtest.h>

#include "tf/diagnostics.h"
#include "tf/resource.h"

namespace tf {
namespace {

// Has one nested object so that paths, parent creation and nested structs can all be tested. Its
// children, one optional and one computed, let a test set mode and watch what happens to serial.
Schema TestSchema() {
  Schema s;
  s.attributes = {
      StringAttribute("id").Computed(),
      StringAttribute("name").Required(),
      BoolAttribute("enabled").Optional().Computed(),
      SingleNestedAttribute("settings", {StringAttribute("mode").Optional(), StringAttribute("serial").Computed()})
          .Optional(),
  };
  return s;
}

struct Settings {
  String mode;
  String serial;
};
// The wrapper members can hold null and unknown, but std::optional has no state for unknown.
// ReadErrors depends on that when it reads an unknown settings object.
struct Model {
  String id;
  String name;
  Bool enabled;
  std::optional<Settings> settings;
};
// The table is a function-local static, built on first use and kept until exit, so the returned
// reference stays valid for ModelFields and for every test.
const FieldTable<Settings>& SettingsFields() {
  static const FieldTable<Settings> t = {Field("mode", &Settings::mode), Field("serial", &Settings::serial)};
  return t;
}
// The names here must match the object's attributes in both directions. An attribute without a
// field, or a field without an attribute, makes Get fail, as ReadErrors shows.
const FieldTable<Model>& ModelFields() {
  static const FieldTable<Model> t = {Field("id", &Model::id), Field("name", &Model::name),
                                      Field("enabled", &Model::enabled),
                                      Nested("settings", &Model::settings, SettingsFields())};
  return t;
}

// Two diagnostics are the same only if severity, summary, detail and path all agree. Six additions
// and one Append therefore leave four: the plain error, the warning, the error at a and the error
// at a.b.
TEST(DiagnosticsTest, DeduplicatesOnAppend) {
  Diagnostics d;
  d.AddError("s", "d");
  d.AddError("s", "d");
  d.AddWarning("s", "d");                          // another severity
  d.AddAttributeError(Path::Root("a"), "s", "d");  // a path makes it another one
  d.AddAttributeError(Path::Root("a"), "s", "d");
  d.AddAttributeError(Path::Root("a").AtName("b"), "s", "d");
  Diagnostics other;
  other.AddError("s", "d");
  d.Append(other);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_TRUE(d.HasError());
  // Pins the numeric severities, 1 for error and 2 for warning, as well as the order in which
  // entries were added.
  EXPECT_EQ(static_cast<int>(d[0].severity), 1);
  EXPECT_EQ(static_cast<int>(d[1].severity), 2);
  EXPECT_FALSE(d[0].path.has_value());
  Diagnostics warn;
  warn.AddWarning("w", "");
  EXPECT_FALSE(warn.HasError());
}

TEST(PathTest, StringForms) {
  EXPECT_EQ(Path().String(), "");
  EXPECT_EQ(Path::Root("settings").AtName("mode").String(), "settings.mode");
  EXPECT_EQ(Path::Root("l").AtListIndex(3).AtName("x").String(), "l[3].x");
  // Map keys are quoted and escaped, so a quote inside a key cannot be mistaken for its end. List
  // indexes are bare numbers.
  EXPECT_EQ(Path::Root("m").AtMapKey("k\"").String(), R"(m["k\""])");
  EXPECT_EQ(Path::Root("s").AtSetValue(R"("v")").String(), R"(s[Value("v")])");
}

TEST(DataTest, GetAttributeValue) {
  Schema s = TestSchema();
  Type t = s.ObjectType();
  Type settings = *t.Attribute("settings");
  Value known = Value::Object(
      t, {{"name", Value::String("n")}, {"settings", Value::Object(settings, {{"mode", Value::String("m")}})}});
  Value unknown_parent = Value::Object(t, {{"settings", Value::Unknown(settings)}});
  struct Case {
    const char* name;
    Value raw;
    Path path;
    std::string display;
  };
  // A path through a null or unknown parent is not an error: the child reads as null. Even under
  // an unknown parent it is null and not unknown, so a caller who needs the difference must read
  // the parent itself. The empty path returns the whole object.
  const Case cases[] = {
      {"root attribute", known, Path::Root("name"), R"("n")"},
      {"nested child", known, Path::Root("settings").AtName("mode"), R"("m")"},
      {"null child of known parent", known, Path::Root("settings").AtName("serial"), "<null>"},
      {"child of unknown parent reads null", unknown_parent, Path::Root("settings").AtName("mode"), "<null>"},
      {"unknown parent itself", unknown_parent, Path::Root("settings"), "<unknown>"},
      {"child of null root", Value::Null(t), Path::Root("settings").AtName("mode"), "<null>"},
      {"whole object", known, Path(), known.Display()},
  };
  Context ctx = Context::Background();
  for (const auto& c : cases) {
    Data d(&s, c.raw);
    Value v;
    Diagnostics diags = d.GetAttributeValue(ctx, c.path, &v);
    EXPECT_FALSE(diags.HasError()) << c.name;
    EXPECT_EQ(v.Display(), c.display) << c.name;
  }
  Data d(&s, known);
  Value v;
  // A name missing from the schema is an error, unlike a valid path whose parent has no value.
  EXPECT_TRUE(d.GetAttributeValue(ctx, Path::Root("nope"), &v).HasError());
  String str;
  EXPECT_FALSE(d.GetAttribute(ctx, Path::Root("name"), &str).HasError());
  EXPECT_EQ(str, String::Of("n"));
  // The path is valid but the target is a Bool and the attribute a string, so the failure comes
  // from the conversion and not from the lookup.
  Bool wrong;
  Diagnostics mismatch = d.GetAttribute(ctx, Path::Root("name"), &wrong);
  ASSERT_TRUE(mismatch.HasError());
  EXPECT_EQ(mismatch[0].summary, "Value Conversion Error");
}

TEST(StateTest, SetAttributeBuildsParents) {
  Schema s = TestSchema();
  Type t = s.ObjectType();
  Type settings = *t.Attribute("settings");
  Context ctx = Context::Background();
  struct Case {
    const char* name;
    Value start;
    Path path;
    Value value;
    std::string want;
  };
  // Writing a child turns a missing parent into an object. The siblings take the parent's former
  // state: under a null parent serial becomes null, under an unknown one it becomes unknown.
  // Values already present elsewhere are kept, as name is in the last case.
  const Case cases[] = {
      {"root attribute on null root", Value::Null(t), Path::Root("id"), Value::String("abc"),
       R"({"enabled":<null>,"id":"abc","name":<null>,"settings":<null>})"},
      {"nested child on null root", Value::Null(t), Path::Root("settings").AtName("mode"), Value::String("x"),
       R"({"enabled":<null>,"id":<null>,"name":<null>,"settings":{"mode":"x","serial":<null>}})"},
      {"child under unknown parent", Value::Object(t, {{"settings", Value::Unknown(settings)}}),
       Path::Root("settings").AtName("mode"), Value::String("x"),
       R"({"enabled":<null>,"id":<null>,"name":<null>,"settings":{"mode":"x","serial":<unknown>}})"},
      {"existing value replaced", Value::Object(t, {{"id", Value::String("old")}, {"name", Value::String("n")}}),
       Path::Root("id"), Value::String("new"), R"({"enabled":<null>,"id":"new","name":"n","settings":<null>})"},
  };
  for (const auto& c : cases) {
    State st(&s, c.start);
    Diagnostics d = st.SetAttribute(ctx, c.path, c.value);
    EXPECT_FALSE(d.HasError()) << c.name;
    EXPECT_TRUE(st.WasSet()) << c.name;
    EXPECT_EQ(st.Raw().Display(), c.want) << c.name;
  }
  State st(&s, Value::Null(t));
  // A bool does not fit the string attribute id. The rejected write must not count as a write, so
  // WasSet stays false.
  Diagnostics d = st.SetAttribute(ctx, Path::Root("id"), Value::Bool(true));
  ASSERT_TRUE(d.HasError());
  EXPECT_EQ(d[0].summary, "State Write Error");
  EXPECT_FALSE(st.WasSet());
  st.RemoveResource(ctx);
  EXPECT_TRUE(st.Raw().IsNull());
  // Removing the resource leaves a null that still has the schema's object type, not an untyped
  // one.
  EXPECT_EQ(st.Raw().type(), t);
}

TEST(ImportTest, PassthroughID) {
  Schema s = TestSchema();
  Type t = s.ObjectType();
  Context ctx = Context::Background();
  // The response starts with a typed null state, and the passthrough writes the import ID into it
  // at the given path. All other attributes stay null.
  ImportStateResponse resp{State(&s, Value::Null(t)), {}};
  ImportStatePassthroughID(ctx, Path::Root("id"), ImportStateRequest{"cert-1"}, resp);
  EXPECT_FALSE(resp.diagnostics.HasError());
  EXPECT_EQ(resp.state.Raw().Display(), R"({"enabled":<null>,"id":"cert-1","name":<null>,"settings":<null>})");

  ImportStateResponse empty{State(&s, Value::Null(t)), {}};
  // An empty path names no attribute to receive the ID. The call must report exactly one error and
  // leave the state null.
  ImportStatePassthroughID(ctx, Path(), ImportStateRequest{"x"}, empty);
  ASSERT_EQ(empty.diagnostics.size(), 1u);
  EXPECT_EQ(empty.diagnostics[0].summary, "Resource Import Passthrough Missing Attribute Path");
  EXPECT_EQ(empty.diagnostics[0].detail,
            "This is always an error in the provider. Please report the following to the provider developer:\n\n"
            "Resource ImportState method call to ImportStatePassthroughID path must be set to a valid attribute "
            "path that can accept a string value.");
  EXPECT_TRUE(empty.state.Raw().IsNull());
}

TEST(ModelTest, ReadAndWrite) {
  Schema s = TestSchema();
  Type t = s.ObjectType();
  Type settings = *t.Attribute("settings");
  Context ctx = Context::Background();
  // enabled and settings.serial are left out and so are null, while id is unknown. Reading has to
  // keep these two states apart in the struct.
  Value raw = Value::Object(t, {{"id", Value::Unknown(Type::String())},
                                {"name", Value::String("n")},
                                {"settings", Value::Object(settings, {{"mode", Value::String("m")}})}});
  Model m;
  Diagnostics d = Plan(&s, raw).Get(ctx, ModelFields(), &m);
  ASSERT_FALSE(d.HasError());
  EXPECT_TRUE(m.id.IsUnknown());
  EXPECT_EQ(m.name.ValueString(), "n");
  EXPECT_TRUE(m.enabled.IsNull());
  ASSERT_TRUE(m.settings.has_value());
  EXPECT_EQ(m.settings->mode, String::Of("m"));

  // Replaces the unknown read from the plan with a known value, as a create step would, before the
  // struct is written to a state that starts null. Set has to rebuild the nested object, including
  // its null serial.
  m.id = String::Of("1");
  State st(&s, Value::Null(t));
  EXPECT_FALSE(st.Set(ctx, ModelFields(), m).HasError());
  EXPECT_EQ(st.Raw().Display(), R"({"enabled":<null>,"id":"1","name":"n","settings":{"mode":"m","serial":<null>}})");
}

// Default-constructed Object and Set members do not know their attribute or element types.
// WriteObject must take these from the target type t, so that the nulls it writes still fit the
// schema.
TEST(ModelTest, UntypedNullMembersTakeTheAttributeType) {
  struct Whole {
    Object settings;
    Set tags;
  };
  const FieldTable<Whole> fields = {Field("settings", &Whole::settings), Field("tags", &Whole::tags)};
  Type inner = Type::Object({{"mode", Type::String()}});
  Type t = Type::Object({{"settings", inner}, {"tags", Type::Set(Type::Number())}});
  Value v = WriteObject(Whole{}, t, fields);
  EXPECT_EQ(v.Attribute("settings")->type(), inner);
  EXPECT_EQ(v.Attribute("tags")->type(), Type::Set(Type::Number()));
  EXPECT_TRUE(v.Attribute("settings")->IsNull());
}

TEST(ModelTest, ReadErrors) {
  Schema s = TestSchema();
  Type t = s.ObjectType();
  Type settings = *t.Attribute("settings");
  Context ctx = Context::Background();
  struct Case {
    const char* name;
    Value raw;
    std::string detail_part;
  };
  // Works on a copy, so s keeps matching ModelFields while te has one attribute more.
  Schema extra = s;
  extra.attributes.push_back(StringAttribute("extra").Optional());
  Type te = extra.ObjectType();
  // Every case is wrapped with the same schema s, even where the raw value has another object
  // type. The mismatches therefore have to be found from the value's own type. The first two cases
  // check the comparison in each direction.
  const Case cases[] = {
      {"object has an attribute the model lacks", Value::Object(te, {}),
       "mismatch between struct and object: Object defines fields not found in struct: extra."},
      {"model has a field the object lacks",
       Value::Object(Type::Object({{"id", Type::String()}, {"name", Type::String()}, {"enabled", Type::Bool()}}), {}),
       "mismatch between struct and object: Struct defines fields not found in object: settings."},
      {"unknown into nested model", Value::Object(t, {{"settings", Value::Unknown(settings)}}),
       "Received unknown value, however the target type cannot handle unknown values."},
      {"null whole object", Value::Null(t), "Received null value, however the target type cannot handle null values."},
      {"wrong attribute type",
       Value::Object(
           Type::Object(
               {{"id", Type::Bool()}, {"name", Type::String()}, {"enabled", Type::Bool()}, {"settings", settings}}),
           {}),
       "Path: id"},
  };
  for (const auto& c : cases) {
    Model m;
    Diagnostics d = State(&s, c.raw).Get(ctx, ModelFields(), &m);
    ASSERT_TRUE(d.HasError()) << c.name;
    EXPECT_EQ(d[0].summary, "Value Conversion Error") << c.name;
    // The summary is the same for all these failures, so only the detail tells them apart.
    EXPECT_NE(d[0].detail.find(c.detail_part), std::string::npos) << c.name << ": " << d[0].detail;
  }
}

TEST(ProviderDataTest, TypeNames) {
  // A type local to this test, so that the name registered below cannot clash with another test's
  // type.
  struct Client {};
  EXPECT_EQ(ProviderDataTypeName(ProviderData()), "<nil>");
  // Without a registered name the result is derived from the C++ type. Its exact spelling depends
  // on the standard library, so only a fragment is checked.
  EXPECT_EQ(ProviderDataTypeName(ProviderData(std::string("x"))).find("basic_string") != std::string::npos, true);
  // The lookup key is the stored type, here the shared_ptr and not Client itself, so registration
  // has to name the pointer type.
  RegisterProviderDataTypeName(typeid(std::shared_ptr<Client>), "*v20231101.Client");
  EXPECT_EQ(ProviderDataTypeName(ProviderData(std::make_shared<Client>())), "*v20231101.Client");
}

}  // namespace
}  // namespace tf
