/*
 * Checks that one table of rows yields a resource schema, a data source schema, and the
 * conversions between a Terraform model and an API record. ToApi goes from model to record, while
 * FromApi takes a reply together with the prior model, because some empty or equal values keep
 * their earlier form. Small record and model structs stand for the shapes a row can map, and a
 * function for each pair returns its shared constant table. Building a schema also looks up
 * descriptions by component name, so the names given to the tables that are meant to build must be
 * ones the lookup knows. Later tables nest the earlier ones, so a changed row can affect several
 * tests.
 */
#include "provider/attributes/table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrelon::provider::attributes {
namespace {

namespace api = apiclient::v20231101;

// A stand-in record with one member of each shape the rules tell apart.
struct Record {
  // A plain member cannot say that it is absent, so a null goes out as "" and a reply always gives
  // a known value.
  std::string name;
  std::optional<std::string> note;
  std::optional<api::Time> at;
  std::optional<bool> on;
  std::int64_t count = 0;
  std::optional<std::vector<std::string>> tags;
};

// The time is held as text here but as a parsed time in Record, and the tags are a set here but a
// vector there, so the rows convert as well as copy.
struct Model {
  tf::String ID, Name, Note, At;
  tf::Bool On;
  tf::Int64 Count;
  tf::Set Tags;
};

using T = Table<Model, Record>;

// "collection" only lends the descriptions; the rows are this test's own.
const T& Rows() {
  // A row lists the attribute name, the model member, the record member, the property that
  // describes it, the resource flags, the data source flags, and last how it is sent and read. Own
  // rows have no record member. The time, count and tags lack kSend, so they are read from replies
  // but not sent.
  static const T t(
      "collection",
      {
          T::Own("id", &Model::ID, "Internal use only", kComputed, kRequired),
          T::Row("name", &Model::Name, &Record::name, "slug", kRequired | kRequiresReplace, kComputed, kSend),
          T::Row("note", &Model::Note, &Record::note, "displayName", kOptional, kComputed, kSend | kKeepEmpty)
              .Note(" More."),
          T::Row("at", &Model::At, &Record::at, "createdAt", kComputed | kUseStateForUnknown, kComputed),
          T::Row("on", &Model::On, &Record::on, "nothing", kOptional | kSensitive, kComputed, kSend | kKeepEmpty),
          T::Row("count", &Model::Count, &Record::count, "instanceCount", kComputed, kComputed),
          T::Row("tags", &Model::Tags, &Record::tags, "nothing", kOptional, kComputed, kKeepEmpty),
      });
  return t;
}

// The two flag columns must not leak into each other: "name" is required and forces replacement in
// the resource, but is merely computed, with no modifiers, in the data source.
TEST(AttributeTableTest, SchemasTakeEachColumn) {
  tf::Diagnostics diags;
  auto resource = Rows().ResourceSchema(diags);
  auto data_source = Rows().DataSourceSchema(diags);
  ASSERT_FALSE(diags.HasError());
  ASSERT_TRUE(resource && data_source);
  ASSERT_EQ(resource->attributes.size(), 7U);

  const tf::Attribute* name = resource->Find("name");
  EXPECT_TRUE(name->required && !name->optional && !name->computed);
  EXPECT_EQ(name->plan_modifiers, std::vector<tf::PlanModifier>{tf::PlanModifier::kRequiresReplace});
  const tf::Attribute* ds_name = data_source->Find("name");
  EXPECT_TRUE(ds_name->computed && !ds_name->required && ds_name->plan_modifiers.empty());

  EXPECT_EQ(resource->Find("id")->markdown_description, "Internal use only");
  EXPECT_TRUE(data_source->Find("id")->required);
  EXPECT_TRUE(resource->Find("on")->sensitive && resource->Find("on")->kind == tf::Attribute::Kind::kBool);
  // The row puts kSensitive in the resource column only, so the data source does not inherit it.
  EXPECT_FALSE(data_source->Find("on")->sensitive);
  EXPECT_EQ(resource->Find("tags")->kind, tf::Attribute::Kind::kSet);
  EXPECT_EQ(resource->Find("count")->kind, tf::Attribute::Kind::kInt64);
  // The note is the resource's alone.
  const std::string& note = resource->Find("note")->markdown_description;
  // The suffix " More." has six characters. On a shorter text the unsigned subtraction below would
  // wrap round and substr would throw.
  ASSERT_GE(note.size(), 6U);
  EXPECT_EQ(note.substr(note.size() - 6), " More.");
  EXPECT_EQ(note, data_source->Find("note")->markdown_description + " More.");
}

// A row reaches the request only through kSend. The second case sets every model member, so the
// ones that stay at their defaults in the record were left out by their rows and not for want of a
// value.
TEST(AttributeTableTest, ToApiSendsOnlyMarkedRows) {
  struct Case {
    const char* name;
    Model model;
    Record want;
  };
  // An empty note and a false flag are values, so they are sent as "" and false. Only null leaves
  // an optional member absent, as the first case shows.
  const Case cases[] = {
      {"nulls: plain member zero, optional absent", {}, {}},
      {"values",
       {.ID = tf::String::Of("x"),
        .Name = tf::String::Of("n"),
        .Note = tf::String::Of(""),
        .At = tf::String::Of("2024-01-01T00:00:00Z"),
        .On = tf::Bool::Of(false),
        .Count = tf::Int64::Of(3),
        .Tags = tf::Set::OfStrings({"a"})},
       {.name = "n", .note = "", .on = false}},
  };
  for (const Case& c : cases) {
    Record got = Rows().ToApi(c.model);
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.note, c.want.note) << c.name;
    EXPECT_EQ(got.on, c.want.on) << c.name;
    // In the second case the model has a time, one tag and a count of 3, yet the record shows
    // neither of the first two and a count of 0.
    EXPECT_FALSE(got.at || got.tags) << c.name;
    EXPECT_EQ(got.count, 0) << c.name;
  }
}

// The kKeepEmpty rule: when the reply has no text, whether absent or "", a prior null or "" stays
// as it was. Otherwise the reply decides, with absent giving null and "" giving "". So over the
// prior "p" an absent note becomes null and an empty one becomes "", while "r" wins over any prior
// listed.
TEST(AttributeTableTest, FromApiKeepsEmptyPriorValues) {
  const tf::String kNull = tf::String::Null();
  struct Case {
    const char* name;
    std::optional<std::string> note;
    tf::String prior;
    tf::String want;
  };
  const Case cases[] = {
      {"absent, prior null", std::nullopt, kNull, kNull},
      {"absent, prior empty", std::nullopt, tf::String::Of(""), tf::String::Of("")},
      {"absent, prior set", std::nullopt, tf::String::Of("p"), kNull},
      {"empty, prior null", "", kNull, kNull},
      {"empty, prior set", "", tf::String::Of("p"), tf::String::Of("")},
      {"present, prior null", "r", kNull, tf::String::Of("r")},
      {"present, prior other", "r", tf::String::Of("p"), tf::String::Of("r")},
  };
  for (const Case& c : cases) {
    Model prior;
    prior.Note = c.prior;
    Model got = Rows().FromApi(Record{.note = c.note}, prior);
    EXPECT_EQ(got.Note, c.want) << c.name;
  }
}

// The first reply leaves out most members, to show what each shape makes of absence. The second
// fills them in against the same prior, so nothing of the first result carries over.
TEST(AttributeTableTest, FromApiOtherShapes) {
  Model prior;
  prior.ID = tf::String::Of("kept by the caller");
  // An empty set is a known value, different from null, and it is this prior that the absent tags
  // keep.
  prior.Tags = tf::Set::OfStrings({});
  prior.On = tf::Bool::Of(true);
  Model got = Rows().FromApi(Record{.name = "n", .count = 4}, prior);
  EXPECT_TRUE(got.ID.IsNull());                 // an Own row is the special case's
  EXPECT_EQ(got.At, tf::String::Of(""));        // an absent time is the empty text
  EXPECT_EQ(got.Count, tf::Int64::Of(4));       // plain members are always known
  EXPECT_EQ(got.Tags, tf::Set::OfStrings({}));  // absent, prior empty: kept
  EXPECT_TRUE(got.On.IsNull());                 // absent, prior true: null
  EXPECT_EQ(got.Name, tf::String::Of("n"));

  auto t = api::Time::Parse("2024-05-06T07:08:09Z");
  // The parse result has to be checked before it is dereferenced for the record below.
  ASSERT_TRUE(t.ok());
  got = Rows().FromApi(Record{.at = *t, .on = false, .tags = std::vector<std::string>{"a", "b"}}, prior);
  EXPECT_EQ(got.At, tf::String::Of("2024-05-06T07:08:09Z"));
  // A false in the reply counts as present, so it replaces the prior true instead of being taken
  // for an absent member.
  EXPECT_EQ(got.On, tf::Bool::Of(false));
  EXPECT_EQ(got.Tags, tf::Set::OfStrings({"a", "b"}));
}

// A nested object: the outer record holds an optional inner one and a plain
// one, so both record shapes are covered.
struct InnerRecord {
  std::string name;
  std::optional<std::string> duration;
};
struct OuterRecord {
  std::optional<InnerRecord> issuer;
  InnerRecord always;
};
struct InnerModel {
  tf::String name, duration;
};
// Both objects are optional in the model, even though the record holds one of them as a plain
// member. An unset optional stands for an absent object.
struct OuterModel {
  std::optional<InnerModel> issuer, always;
};

using Inner = Table<InnerModel, InnerRecord>;
using Outer = Table<OuterModel, OuterRecord>;

// Four other tables nest this one, and the tests count its two children, so adding a row means
// updating those counts too.
const Inner& InnerRows() {
  static const Inner t(
      "x509Issuer", {
                        Inner::Row("name", &InnerModel::name, &InnerRecord::name, "name", kRequired, kComputed, kSend),
                        Inner::Row("duration", &InnerModel::duration, &InnerRecord::duration, "duration", kOptional,
                                   kComputed, kSend | kKeepEmpty),
                    });
  return t;
}

const Outer& OuterRows() {
  // Being local to the function, the table is built on first use, and the call to InnerRows during
  // that build finds the inner table ready. Globals in separate files would have no such
  // guaranteed order.
  static const Outer t("authority", {
                                        Outer::Object("issuer", &OuterModel::issuer, &OuterRecord::issuer, InnerRows(),
                                                      "name", kOptional | kRequiresReplace, kComputed, kSend),
                                        Outer::Object("always", &OuterModel::always, &OuterRecord::always, InnerRows(),
                                                      "domain", kComputed, kComputed),
                                    });
  return t;
}

// Nesting goes column by column: the resource schema holds the inner table's resource attributes,
// and the data source schema the inner data source attributes. The child "name" is therefore
// required in the first and only computed in the second.
TEST(AttributeTableTest, ObjectSchemaNestsTheInnerTable) {
  tf::Diagnostics diags;
  auto resource = OuterRows().ResourceSchema(diags);
  auto data_source = OuterRows().DataSourceSchema(diags);
  auto inner = InnerRows().ResourceSchema(diags);
  ASSERT_FALSE(diags.HasError());
  ASSERT_TRUE(resource && data_source && inner);

  const tf::Attribute* issuer = resource->Find("issuer");
  ASSERT_NE(issuer, nullptr);
  EXPECT_EQ(issuer->kind, tf::Attribute::Kind::kSingleNested);
  EXPECT_TRUE(issuer->optional && !issuer->computed);
  EXPECT_EQ(issuer->plan_modifiers, std::vector<tf::PlanModifier>{tf::PlanModifier::kRequiresReplace});
  ASSERT_EQ(issuer->attributes.size(), 2U);
  const tf::Attribute* name = issuer->Child("name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->required);
  // The children's descriptions are the inner component's.
  EXPECT_EQ(name->markdown_description, inner->Find("name")->markdown_description);
  EXPECT_FALSE(name->markdown_description.empty());
  // The object's own description is the outer component's.
  EXPECT_FALSE(issuer->markdown_description.empty());
  // The two rows take their texts from different properties, "name" and "domain", so equal
  // descriptions would mean that the row's property was ignored.
  EXPECT_NE(issuer->markdown_description, resource->Find("always")->markdown_description);

  // The data source nests the inner table's data-source column.
  const tf::Attribute* ds_issuer = data_source->Find("issuer");
  EXPECT_TRUE(ds_issuer->computed && !ds_issuer->optional && ds_issuer->plan_modifiers.empty());
  EXPECT_TRUE(ds_issuer->Child("name")->computed && !ds_issuer->Child("name")->required);
  EXPECT_TRUE(ds_issuer->Child("duration")->computed);
  // The state's type has the nested object.
  EXPECT_TRUE(resource->ObjectType().Attribute("issuer")->Attribute("duration"));
}

// An absent object and an object full of nulls are different requests. The first sends no issuer,
// while the second sends one with an empty name and no duration.
TEST(AttributeTableTest, ObjectToApi) {
  const InnerModel set{.name = tf::String::Of("n"), .duration = tf::String::Of("1h")};
  struct Case {
    const char* name;
    OuterModel model;
    std::optional<InnerRecord> want;
  };
  const Case cases[] = {
      {"absent object: not sent", {}, std::nullopt},
      {"present object: its table's record", {.issuer = set}, InnerRecord{.name = "n", .duration = "1h"}},
      {"null members inside", {.issuer = InnerModel{}}, InnerRecord{}},
  };
  for (const Case& c : cases) {
    // The cases are const, so each works on a copy in which the unsent object can also be filled.
    OuterModel model = c.model;
    model.always = set;  // a row without kSend is never sent
    OuterRecord got = OuterRows().ToApi(model);
    EXPECT_EQ(got.issuer.has_value(), c.want.has_value()) << c.name;
    // A failed EXPECT does not stop the test, so this guard keeps the checks below from reading an
    // empty optional.
    if (got.issuer && c.want) {
      EXPECT_EQ(got.issuer->name, c.want->name) << c.name;
      EXPECT_EQ(got.issuer->duration, c.want->duration) << c.name;
    }
    // The model held "n" here, so an empty name proves that the whole object stayed out of the
    // record.
    EXPECT_EQ(got.always.name, "") << c.name;
  }
}

// The inner table applies its own rules against the prior inner object. A prior duration of ""
// survives a reply without one, and "2h" replaces "1h". With no prior object, the inner members
// are read as if their priors were null. An absent reply drops the object even when a prior one
// exists.
TEST(AttributeTableTest, ObjectFromApiAgainstThePriorObject) {
  const tf::String kNull = tf::String::Null();
  struct Case {
    const char* name;
    std::optional<InnerRecord> reply;
    std::optional<InnerModel> prior;
    std::optional<InnerModel> want;
  };
  const Case cases[] = {
      {"reply absent: absent", std::nullopt, InnerModel{.name = tf::String::Of("p")}, std::nullopt},
      {"prior absent: an empty prior", InnerRecord{.name = "n"}, std::nullopt,
       InnerModel{.name = tf::String::Of("n"), .duration = kNull}},
      {"prior's empty value kept", InnerRecord{.name = "n"},
       InnerModel{.name = tf::String::Of("p"), .duration = tf::String::Of("")},
       InnerModel{.name = tf::String::Of("n"), .duration = tf::String::Of("")}},
      {"reply's value", InnerRecord{.name = "n", .duration = "2h"}, InnerModel{.duration = tf::String::Of("1h")},
       InnerModel{.name = tf::String::Of("n"), .duration = tf::String::Of("2h")}},
  };
  for (const Case& c : cases) {
    // The prior never has the second object, yet the result must, because its record member is
    // plain.
    OuterModel got =
        OuterRows().FromApi(OuterRecord{.issuer = c.reply, .always = {.name = "a"}}, OuterModel{.issuer = c.prior});
    // Fatal on purpose: once both sides agree, checking one of them is enough before both are
    // dereferenced.
    ASSERT_EQ(got.issuer.has_value(), c.want.has_value()) << c.name;
    if (got.issuer) {
      EXPECT_EQ(got.issuer->name, c.want->name) << c.name;
      EXPECT_EQ(got.issuer->duration, c.want->duration) << c.name;
    }
    // A plain record member always gives an object.
    ASSERT_TRUE(got.always.has_value()) << c.name;
    EXPECT_EQ(got.always->name, tf::String::Of("a")) << c.name;
  }
}

// Rows one schema lacks, write-only rows, the modifier order, zero sending
// and the descriptions made from other texts.
struct SpecialRecord {
  std::optional<std::int64_t> length;
  std::optional<InnerRecord> issuer;
};
// The two tokens have no counterpart in the record, so their rows can only be Own rows.
struct SpecialModel {
  tf::String token, token_wo;
  tf::Int64 length;
  std::optional<InnerModel> issuer;
};
using Special = Table<SpecialModel, SpecialRecord>;

const Special& SpecialRows() {
  // The second text is the summary used when descriptions cannot be found. The tokens are kept out
  // of the data source by kAbsent. The issuer is an OwnObject although the record has a member of
  // that name, which lets the test show that such a row neither sends nor reads it.
  static const Special t(
      "x509Issuer", "Parse the test's schema",
      {
          Special::Own("token", &SpecialModel::token, "T", kOptional | kUseStateForUnknown | kRequiresReplace, kAbsent),
          Special::Own("token_wo", &SpecialModel::token_wo, "", kOptional | kWriteOnly | kSensitive, kAbsent)
              .DescribedBy("name")
              .Wrap([](const std::string& text) { return "[" + text + "]"; }),
          Special::Row("length", &SpecialModel::length, &SpecialRecord::length, "maxPathLength",
                       kOptional | kUseStateForUnknown | kRequiresReplace | kStateBeforeReplace, kComputed,
                       kSend | kSendZero),
          Special::OwnObject("issuer", &SpecialModel::issuer, InnerRows(), "", kOptional, kComputed).DescribedByInner(),
      });
  return t;
}

TEST(AttributeTableTest, SpecialRows) {
  using PM = tf::PlanModifier;
  tf::Diagnostics diags;
  auto resource = SpecialRows().ResourceSchema(diags);
  auto data_source = SpecialRows().DataSourceSchema(diags);
  auto inner = InnerRows().ResourceSchema(diags);
  ASSERT_FALSE(diags.HasError());
  ASSERT_TRUE(resource && data_source && inner);

  // Absent rows are in neither the schema nor the fields of that column.
  EXPECT_EQ(resource->attributes.size(), 4U);
  EXPECT_EQ(data_source->attributes.size(), 2U);
  // Find gives a null pointer for a name that the schema does not have.
  EXPECT_EQ(data_source->Find("token"), nullptr);
  EXPECT_EQ(SpecialRows().Fields().size(), 4U);
  ASSERT_EQ(SpecialRows().DataSourceFields().size(), 2U);
  EXPECT_EQ(SpecialRows().DataSourceFields()[0].name, "length");

  // Flags joined with | carry no order, so the order of the modifiers is fixed by rule:
  // replacement comes first unless kStateBeforeReplace is set, as it is for length. Both rows name
  // the same two modifiers and differ only in that flag.
  EXPECT_EQ(resource->Find("token")->plan_modifiers, (std::vector<PM>{PM::kRequiresReplace, PM::kUseStateForUnknown}));
  EXPECT_EQ(resource->Find("length")->plan_modifiers, (std::vector<PM>{PM::kUseStateForUnknown, PM::kRequiresReplace}));
  const tf::Attribute* wo = resource->Find("token_wo");
  EXPECT_TRUE(wo->write_only && wo->sensitive);
  // Wrap works on the text that was looked up, here the description of "name", and so puts the
  // brackets around it.
  EXPECT_EQ(wo->markdown_description, "[" + inner->Find("name")->markdown_description + "]");
  EXPECT_EQ(resource->Find("issuer")->markdown_description, inner->markdown_description);
  EXPECT_EQ(resource->Find("issuer")->attributes.size(), 2U);

  // A null member goes out as zero; an own object is the special case's.
  SpecialRecord sent = SpecialRows().ToApi({.length = tf::Int64::Null(), .issuer = InnerModel{}});
  // Without kSendZero a null would leave this optional member absent. With it the request carries
  // an explicit 0.
  EXPECT_EQ(sent.length, std::optional<std::int64_t>(0));
  EXPECT_FALSE(sent.issuer.has_value());
  EXPECT_EQ(SpecialRows().ToApi({.length = tf::Int64::Of(2)}).length, std::optional<std::int64_t>(2));
  // Both the reply and the prior hold an issuer and the result still has none, so filling it in is
  // left to the caller.
  SpecialModel read = SpecialRows().FromApi({.issuer = InnerRecord{.name = "n"}}, {.issuer = InnerModel{}});
  EXPECT_FALSE(read.issuer.has_value());
}

// The table has no rows, so the one error can come only from looking up the component. Its summary
// must be the text given to the table.
TEST(AttributeTableTest, DescriptionFailureUsesTheTablesSummary) {
  static const Special t("no such component", "Parse the test's schema", {});
  tf::Diagnostics diags;
  EXPECT_FALSE(t.ResourceSchema(diags).has_value());
  ASSERT_EQ(diags.size(), 1U);
  EXPECT_EQ(diags[0].summary, "Parse the test's schema");
}

// The rows of a one-of variant's shape: a nullable list, a JSON value, texts
// kept while they mean the same, members null while absent.
struct VariantRecord {
  // Unlike a plain vector, this type can tell a null list from an empty one, which matters for
  // what is sent.
  api::NullableList<std::string> roots;
  nlohmann::json key;
  std::optional<std::string> age;
  std::optional<bool> force;
};
struct VariantModel {
  tf::Set roots;
  tf::String key, age;
  tf::Bool force;
};
using V = Table<VariantModel, VariantRecord>;

bool SameLength(std::string_view a, std::string_view b) { return a.size() == b.size(); }

const V& VariantRows() {
  // Equality is consulted through kKeepEqual, so the rows for key and age set both the flag and
  // the function. The force row combines a default for plans with kNullWhenAbsent for replies, two
  // separate rules.
  static const V t(
      "jwkProvisioner", "Describe failed",
      {
          V::Row("roots", &VariantModel::roots, &VariantRecord::roots, "roots", kRequired, kComputed, kSend),
          V::Row("key", &VariantModel::key, &VariantRecord::key, "key", kRequired, kComputed, kKeepEqual)
              .SemanticEquality(tf::Equality::Text(SameLength)),
          V::Row("age", &VariantModel::age, &VariantRecord::age, "instanceAge", kOptional, kComputed,
                 kSend | kKeepEmpty | kKeepEqual)
              .SemanticEquality(tf::Equality::Text(SameLength)),
          V::Row("force", &VariantModel::force, &VariantRecord::force, "forceCN", kOptional | kComputed | kDefaultFalse,
                 kComputed, kSend | kNullWhenAbsent),
      });
  return t;
}

TEST(AttributeTableTest, VariantShapes) {
  // A nullable list: null stays null on the wire, a set goes as its texts.
  EXPECT_TRUE(VariantRows().ToApi(VariantModel{}).roots.IsNull());
  VariantRecord sent = VariantRows().ToApi({.roots = tf::Set::OfStrings({"a"}), .force = tf::Bool::Of(true)});
  EXPECT_EQ(sent.roots.Items(), std::vector<std::string>{"a"});
  EXPECT_EQ(sent.force, true);

  struct Case {
    const char* name;
    VariantRecord reply;
    VariantModel prior;
    VariantModel want;
  };
  const tf::String kNull = tf::String::Null();
  // The second case sends JSON whose keys the library sorts, giving {"a":2,"b":1}. The prior
  // {"b":1,"a":2} is just as long, so it counts as equal and its spelling stays. In the third case
  // the key's prior is unknown and "2h" differs in length from "90m", so both take the reply.
  // Absent roots give a known empty set, not null, while an absent force gives null and not its
  // default.
  const Case cases[] = {
      {"absent members: an empty known set, null where asked",
       {.key = nlohmann::json::object()},
       {},
       {.roots = tf::Set::OfStrings({}), .key = tf::String::Of("{}"), .age = kNull, .force = tf::Bool::Null()}},
      {"JSON as its compact text; texts equal in meaning keep the prior spelling",
       {.roots = std::vector<std::string>{"r"}, .key = {{"b", 1}, {"a", 2}}, .age = "1h0m", .force = false},
       {.key = tf::String::Of(R"({"b":1,"a":2})"), .age = tf::String::Of("60m0")},
       {.roots = tf::Set::OfStrings({"r"}),
        .key = tf::String::Of(R"({"b":1,"a":2})"),
        .age = tf::String::Of("60m0"),
        .force = tf::Bool::Of(false)}},
      {"a text that differs in meaning, or a prior not known, gives the reply's",
       {.key = {{"a", 2}}, .age = "2h"},
       {.key = tf::String::Unknown(), .age = tf::String::Of("90m")},
       {.roots = tf::Set::OfStrings({}), .key = tf::String::Of(R"({"a":2})"), .age = tf::String::Of("2h")}},
  };
  for (const Case& c : cases) {
    VariantModel got = VariantRows().FromApi(c.reply, c.prior);
    EXPECT_EQ(got.roots, c.want.roots) << c.name;
    EXPECT_EQ(got.key, c.want.key) << c.name;
    EXPECT_EQ(got.age, c.want.age) << c.name;
    EXPECT_EQ(got.force, c.want.force) << c.name;
  }

  tf::Diagnostics diags;
  auto schema = VariantRows().ResourceSchema(diags);
  ASSERT_TRUE(schema) << diags.size();
  const tf::Attribute* force = schema->Find("force");
  // Terraform accepts a default only on an attribute that is also computed, hence both flags
  // beside the default.
  EXPECT_TRUE(force->optional && force->computed && force->default_bool == std::optional<bool>(false));
  // The default belongs to the resource's column. A data source only reports what was read.
  EXPECT_FALSE(VariantRows().DataSourceSchema(diags)->Find("force")->default_bool);
}

// Objects described by a whole component, one-of variants as objects of
// their own, and the API members whose attribute has another name.
struct Holder {
  std::optional<InnerRecord> issuer;
};
// The variant has no member in Holder, so its row is an OwnObject, while the issuer maps to a
// record member.
struct HolderModel {
  std::optional<InnerModel> issuer;
  std::optional<VariantModel> variant;
};
using H = Table<HolderModel, Holder>;

const H& HolderRows() {
  // DescribedByInner takes the nested table's component description, with an optional text for
  // when there is none. The two notes are kept apart: Note adds to the resource's text and
  // DataSourceNote to the data source's.
  static const H t("authority",
                   {
                       H::Object("issuer", &HolderModel::issuer, &Holder::issuer, InnerRows(), "issuerDetails",
                                 kOptional, kComputed, kSend)
                           .DescribedByInner(),
                       H::OwnObject("variant", &HolderModel::variant, VariantRows(), "", kOptional, kComputed)
                           .DescribedByInner("Fallback.")
                           .Note(" Resource.")
                           .DataSourceNote(" Data source."),
                   });
  return t;
}

// Covers the rules for whole-object descriptions first, then the list of API members whose
// attribute is called something else.
TEST(AttributeTableTest, ComponentDescriptionsOwnObjectsAndRenamedMembers) {
  tf::Diagnostics diags;
  auto resource = HolderRows().ResourceSchema(diags);
  auto data_source = HolderRows().DataSourceSchema(diags);
  // The first diagnostic is printed on failure, but only if there is one, since indexing an empty
  // list would be invalid.
  ASSERT_TRUE(resource && data_source) << (diags.empty() ? "" : diags[0].detail);
  auto issuer_component = calls::DescribeOrDiagnose("x509Issuer", diags);
  ASSERT_TRUE(issuer_component);
  EXPECT_EQ(resource->Find("issuer")->markdown_description, issuer_component->description);
  // The fallback text is expected here, followed by the note of the matching column only.
  EXPECT_EQ(resource->Find("variant")->markdown_description, "Fallback. Resource.");
  EXPECT_EQ(data_source->Find("variant")->markdown_description, "Fallback. Data source.");
  // An OwnObject row nests its table, and is neither sent nor read.
  EXPECT_NE(resource->Find("variant")->Child("force"), nullptr);
  // The prior holds a variant, so an empty result shows that FromApi does not carry an own object
  // over.
  HolderModel with_variant{.variant = VariantModel{.force = tf::Bool::Of(true)}};
  EXPECT_FALSE(HolderRows().FromApi(Holder{}, with_variant).variant);

  // Renamed: the property a row is described by is its API member.
  std::vector<std::string> renamed;
  for (const auto& [member, path] : HolderRows().Renamed()) renamed.push_back(member + " " + path.String());
  // Only rows whose property differs from the attribute's name are listed. The variant's own
  // renamed members are not included here, but they do appear when its table is asked directly
  // below.
  EXPECT_EQ(renamed, std::vector<std::string>{"issuerDetails issuer"});
  renamed.clear();
  for (const auto& [member, path] : VariantRows().Renamed()) renamed.push_back(member + " " + path.String());
  EXPECT_EQ(renamed, (std::vector<std::string>{"instanceAge age", "forceCN force"}));
}

// Descriptions from a caller's lookup, reaching the inner tables too, and
// each component's failed lookup: ignored (the table's own here), reported
// with the schema still built, or stopping the build (the inner table's).
struct LookupModel {
  // The held object is a generic Terraform value and the issuer a typed struct, yet both get their
  // children from the same inner table.
  tf::String name, given;
  tf::Object held;
  std::optional<InnerModel> issuer;
};
using L = Table<LookupModel, Holder>;

const L& LookupRows() {
  // Three ways to treat a failed lookup meet in one table: ignored for its own component, reported
  // for "collection", and fatal for the nested "x509Issuer". Given starts from an attribute that
  // is already built, and the row adds the flags and the description.
  static const L t(
      "authority", Undescribed::kIgnore,
      {
          L::Own("name", &LookupModel::name, "", kRequired, kAbsent).DescribedBy("domain"),
          L::ObjectValue("held", &LookupModel::held, InnerRows(), "", kOptional | kComputed, kAbsent)
              .DescribedByInner(),
          L::Given(tf::StringAttribute("given"), &LookupModel::given, kOptional, kAbsent)
              .DescribedByComponent("collection", Undescribed::kReport),
          L::Object("issuer", &LookupModel::issuer, &Holder::issuer, InnerRows(), "issuer", kOptional, kAbsent),
      });
  return t;
}

// Each case makes the lookup of one component fail and compares the result with the real
// descriptions, so no text is copied into the test.
TEST(AttributeTableTest, DescriptionLookups) {
  const auto collection = descriptions::Describe("collection");
  const auto issuer = descriptions::Describe("x509Issuer");
  const auto authority = descriptions::Describe("authority");
  ASSERT_TRUE(collection.ok() && issuer.ok() && authority.ok());
  // If this description were empty, a successful lookup and an ignored failure would look alike in
  // the checks below.
  ASSERT_FALSE(authority.value().Prop("domain").empty());
  struct Case {
    const char* failing;
    bool built;
    size_t errors;
  };
  // The first case fails nothing, as no component has an empty name. A missing "authority" adds no
  // error, a missing "collection" adds one but still gives a schema, and a missing "x509Issuer"
  // gives one error and no schema, although two rows nest that table.
  const std::vector<Case> cases = {
      {"", true, 0}, {"authority", true, 0}, {"collection", true, 1}, {"x509Issuer", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::vector<std::string> asked;
    // The return type is spelled out because the two return statements have different types, which
    // a lambda cannot deduce. Each name is recorded before the failure is decided, so failed
    // lookups are in the list as well.
    const DescribeFn describe = [&](std::string_view component) -> base::Result<descriptions::Description> {
      asked.emplace_back(component);
      if (component == c.failing) return base::Error{"no schema found"};
      return descriptions::Describe(component);
    };
    tf::Diagnostics diags;
    auto schema = LookupRows().ResourceSchema(describe, diags);
    ASSERT_EQ(schema.has_value(), c.built);
    ASSERT_EQ(diags.size(), c.errors);
    for (const auto& d : diags) EXPECT_EQ(d.detail, "no schema found");
    // Without a schema the checks below would dereference an empty optional.
    if (!c.built) continue;
    // The table's own component is asked for first, then those of the rows in their order: held,
    // given, issuer. The "name" row adds none, since it uses the table's component. "x509Issuer"
    // is asked for twice, so lookups are not shared between rows.
    EXPECT_EQ(asked, (std::vector<std::string>{"authority", "x509Issuer", "collection", "x509Issuer"}));
    const bool own = c.failing != std::string("authority");
    // When "authority" fails, both the attribute it describes and the schema itself end up with
    // empty texts, and nothing is reported.
    EXPECT_EQ(schema->Find("name")->markdown_description, own ? authority.value().Prop("domain") : "");
    EXPECT_EQ(schema->markdown_description, own ? authority.value().description : "");
    const tf::Attribute* held = schema->Find("held");
    EXPECT_TRUE(held->optional && held->computed);
    EXPECT_EQ(held->markdown_description, issuer.value().description);
    ASSERT_NE(held->Child("name"), nullptr);
    EXPECT_TRUE(held->Child("name")->required);
    // Among the cases that build, one error means that "collection" failed. The attribute then
    // stays in the schema with an empty description.
    EXPECT_EQ(schema->Find("given")->markdown_description, c.errors == 0 ? collection.value().description : "");
    EXPECT_TRUE(schema->Find("given")->optional);
  }
}

}  // namespace
}  // namespace kestrelon::provider::attributes
