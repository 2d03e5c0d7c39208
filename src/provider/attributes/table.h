// One table per object kind: each row is an attribute with its Terraform
// name, model member, API record member, description and its flags in the
// resource and in the data source. The resource schema, the data-source
// schema, the model's field table and both conversions are read from it, so
// an attribute is written once:
//
//   using Table = attributes::Table<Model, api::Collection>;
//   const Table& Attributes() {
//     static const Table t("collection", {
//         Table::Own("id", &Model::ID, "Internal use only", kComputed, kComputed),
//         Table::Row("slug", &Model::Slug, &api::Collection::Slug, "slug",
//                    kRequired | kRequiresReplace, kRequired, kSend),
//         Table::Row("display_name", &Model::DisplayName, &api::Collection::DisplayName, "displayName",
//                    kOptional, kComputed, kSend | kKeepEmpty),
//     });
//     return t;
//   }
//
// A nested single object is a row too (Table::Object), made from the
// object's own table.
//
// What a table cannot say (one-of blocks, kept JSON and duration spellings,
// identifiers the reply does not echo) stays hand-written next to it.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "provider/attributes/convert.h"
#include "provider/calls/lifecycle.h"
#include "provider/descriptions/describe.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/schema.h"

namespace kestrelon::provider::attributes {

// An attribute's flags in one schema, and (last two) how it converts.
enum Flag : unsigned {
  kRequired = 1U << 0,
  kOptional = 1U << 1,
  kComputed = 1U << 2,
  kSensitive = 1U << 3,
  kRequiresReplace = 1U << 4,
  kUseStateForUnknown = 1U << 5,
  // ToApi puts the member into the request record.
  kSend = 1U << 6,
  // FromApi keeps the prior null or empty value where the reply has none or
  // an empty one (see KeepEmpty), so the state does not flip between them.
  kKeepEmpty = 1U << 7,
  // Taken from the configuration only (tf::Attribute::WriteOnly).
  kWriteOnly = 1U << 8,
  // With kUseStateForUnknown and kRequiresReplace: the state's value stands
  // in for an unknown one before the replacement check, not after it.
  kStateBeforeReplace = 1U << 9,
  // ToApi sends a null member as its zero value, where the record member is
  // optional and the platform reads an absent one otherwise.
  kSendZero = 1U << 10,
  // Schema: a computed default of false (with kOptional | kComputed).
  kDefaultFalse = 1U << 11,
  // FromApi gives null where the reply has no such member, rather than the
  // zero value.
  kNullWhenAbsent = 1U << 12,
  // FromApi keeps the prior text where it means the same as the reply's
  // under the row's text equality (SemanticEquality): "5m" for "5m0s", a
  // pretty-printed JSON text for the compact one.
  kKeepEqual = 1U << 13,
};
using Flags = unsigned;

// A column's flags for an attribute that schema does not have (the data
// source commonly lacks the credentials and the blocks only a resource sets).
inline constexpr Flags kAbsent = 0;

// Where a table's schema takes its descriptions from (descriptions::Describe
// unless a caller passes another, e.g. one that caches or fails on purpose).
using DescribeFn = std::function<base::Result<descriptions::Description>(std::string_view component)>;

// What a failed description lookup does to a schema being built.
enum class Undescribed {
  kStop,    // the error is reported and no schema is built
  kReport,  // the error is reported; the schema is built without those texts
  kIgnore,  // the schema is built without those texts, nothing reported
};

template <class Model, class Record>
class Table {
 public:
  // Where a schema's description of the attribute comes from.
  struct Doc {
    std::string property;  // the API property whose description it takes
    std::string text;      // or this fixed text
    std::string note;      // added after it
    bool inner = false;    // object rows: or the inner component's own description
    std::string fallback;  // for an inner component without one
    // Makes the description from the text above, when set.
    std::function<std::string(const std::string&)> wrap;
    // Or the description of this other component, looked up on its own.
    std::string component;
    Undescribed component_failure = Undescribed::kStop;
  };

  struct Entry {
    tf::Attribute attribute;  // name and kind; flags are applied per schema
    Doc resource_doc;
    Doc data_source_doc;
    Flags resource = 0;
    Flags data_source = 0;
    tf::FieldDesc<Model> field;
    tf::FieldDesc<Model> data_source_field;             // an object's holds the inner data-source fields
    std::function<void(const Model&, Record&)> to_api;  // empty: not sent
    std::function<void(const Record&, const Model& prior, Model&)> from_api;  // empty: a special case
    // Object rows: the nested attributes, from the inner table's schema of
    // the same kind (data source or not); nullopt after its error.
    std::function<std::optional<tf::Schema>(bool data_source, const DescribeFn&, tf::Diagnostics&)> children;
    // kKeepEqual rows: after from_api, the prior text where `equality` says
    // it means the same.
    std::function<void(const Model& prior, Model&, const tf::Equality&)> keep_equal;
    // Object rows: the inner table's Renamed().
    std::function<std::vector<std::pair<std::string, tf::Path>>()> inner_renamed;

    // Where the descriptions differ from the row's.
    Entry& DescribedBy(std::string property) {
      resource_doc = data_source_doc = Doc{.property = std::move(property)};
      return *this;
    }
    Entry& Note(std::string note) {
      resource_doc.note = std::move(note);
      return *this;
    }
    Entry& DataSourceDescribedBy(std::string property) {
      data_source_doc = Doc{.property = std::move(property)};
      return *this;
    }
    Entry& DataSourceText(std::string text) {
      data_source_doc = Doc{.text = std::move(text)};
      return *this;
    }
    Entry& DataSourceNote(std::string note) {
      data_source_doc.note = std::move(note);
      return *this;
    }
    // Object rows: described as the inner component is (or by `fallback`
    // where it has no description); the row's property stays its API member.
    Entry& DescribedByInner(const std::string& fallback = {}) {
      for (Doc* doc : {&resource_doc, &data_source_doc}) {
        doc->inner = true;
        doc->fallback = fallback;
      }
      return *this;
    }
    // Described as the component `component` is, with its failed lookup
    // handled as `when_failed` says.
    Entry& DescribedByComponent(std::string component, Undescribed when_failed = Undescribed::kStop) {
      for (Doc* doc : {&resource_doc, &data_source_doc})
        *doc = Doc{.component = component, .component_failure = when_failed};
      return *this;
    }
    // The resource's description made from the row's text (e.g. to say how a
    // write-only twin is used).
    Entry& Wrap(std::function<std::string(const std::string&)> wrap) {
      resource_doc.wrap = std::move(wrap);
      return *this;
    }
    // When two spellings mean the same (tf::Equality): the plan engine
    // neither replaces nor calls the platform for a new spelling alone.
    Entry& SemanticEquality(tf::Equality equality) {
      attribute.SemanticEquality(equality);
      return *this;
    }
  };

  // An attribute with a member in the API record.
  template <class V, class R>
  static Entry Row(std::string name, V Model::*member, R Record::*api, std::string property, Flags resource,
                   Flags data_source, Flags conversion = 0) {
    Entry e = Base(std::move(name), member, resource, data_source);
    e.resource_doc.property = e.data_source_doc.property = std::move(property);
    if constexpr (kPuttable<R>) {
      if ((conversion & kSend) != 0) {
        const bool zero = (conversion & kSendZero) != 0;
        e.to_api = [member, api, zero](const Model& m, Record& r) {
          Put(zero && (m.*member).IsNull() ? Zero<V>() : m.*member, &(r.*api));
        };
      }
    }
    const bool keep_empty = (conversion & kKeepEmpty) != 0;
    const bool null_when_absent = (conversion & kNullWhenAbsent) != 0;
    e.from_api = [member, api, keep_empty, null_when_absent](const Record& r, const Model& prior, Model& m) {
      if (keep_empty) {
        m.*member = KeepEmpty<V>(r.*api, prior.*member);
      } else if (null_when_absent) {
        m.*member = internal::Present<V>(r.*api).value_or(V::Null());
      } else {
        m.*member = Known<V>(r.*api);
      }
    };
    if constexpr (std::is_same_v<V, tf::String>) {
      if ((conversion & kKeepEqual) != 0) {
        e.keep_equal = [member](const Model& prior, Model& m, const tf::Equality& equality) {
          m.*member = KeepEqual(m.*member, prior.*member, equality);
        };
      }
    }
    return e;
  }

  // An attribute the API record does not hold as such (an identifier made
  // from others, a value only Terraform has): the special case sets it.
  template <class V>
  static Entry Own(std::string name, V Model::*member, std::string text, Flags resource, Flags data_source) {
    Entry e = Base(std::move(name), member, resource, data_source);
    e.resource_doc.text = e.data_source_doc.text = std::move(text);
    return e;
  }

  // A single nested object: the model holds std::optional<Sub>, the record
  // SubRecord or std::optional<SubRecord>, and `inner` (which must outlive
  // this table: a function-local static) is Sub's own table. ToApi sends a
  // present object as inner.ToApi(sub) when `conversion` has kSend; FromApi
  // makes a reply's present object with inner.FromApi(reply_sub, prior_sub),
  // an empty Sub standing in for an absent prior, and leaves the member
  // absent where the reply has none.
  template <class Sub, class SubRecord, class R>
  static Entry Object(std::string name, std::optional<Sub> Model::*member, R Record::*api,
                      const Table<Sub, SubRecord>& inner, std::string property, Flags resource, Flags data_source,
                      Flags conversion = 0) {
    static_assert(std::is_same_v<R, SubRecord> || std::is_same_v<R, std::optional<SubRecord>>,
                  "an object row's record member is the inner table's record, or an optional one");
    Entry e = OwnObject(std::move(name), member, inner, "", resource, data_source);
    e.resource_doc.property = e.data_source_doc.property = std::move(property);
    const Table<Sub, SubRecord>* table = &inner;
    e.inner_renamed = [table] { return table->Renamed(); };
    if ((conversion & kSend) != 0) {
      e.to_api = [member, api, table](const Model& m, Record& r) {
        if (m.*member) r.*api = table->ToApi(*(m.*member));
      };
    }
    e.from_api = [member, api, table](const Record& r, const Model& prior, Model& m) {
      const Sub empty{};
      const Sub& prior_sub = (prior.*member) ? *(prior.*member) : empty;
      if constexpr (IsOptional<R>::value) {
        if (r.*api) {
          m.*member = table->FromApi(*(r.*api), prior_sub);
        } else {
          (m.*member).reset();
        }
      } else {
        m.*member = table->FromApi(r.*api, prior_sub);
      }
    };
    return e;
  }

  // A single nested object the record does not hold as such (a block the
  // platform takes in the create body but never returns): schema and field
  // from `inner` (which must outlive this table), conversions left to the
  // special case, which may use inner.ToApi and inner.FromApi.
  template <class Sub, class SubRecord>
  static Entry OwnObject(std::string name, std::optional<Sub> Model::*member, const Table<Sub, SubRecord>& inner,
                         std::string text, Flags resource, Flags data_source) {
    Entry e;
    e.attribute = tf::SingleNestedAttribute(name, {});
    e.resource = resource;
    e.data_source = data_source;
    e.resource_doc.text = e.data_source_doc.text = std::move(text);
    e.field = tf::Nested(name, member, inner.Fields());
    e.data_source_field = tf::Nested(std::move(name), member, inner.DataSourceFields());
    e.children = ChildrenOf(inner);
    return e;
  }

  // A single nested object held as a whole value (tf::Object), for one a
  // plan may hold unknown, which a std::optional<Sub> member cannot: the
  // nested attributes from `inner` (which must outlive this table), described
  // by the row's `property`; conversions are left to the special case.
  template <class Sub, class SubRecord>
  static Entry ObjectValue(std::string name, tf::Object Model::*member, const Table<Sub, SubRecord>& inner,
                           std::string property, Flags resource, Flags data_source) {
    Entry e = Given(tf::SingleNestedAttribute(std::move(name), {}), member, resource, data_source);
    e.resource_doc.property = e.data_source_doc.property = std::move(property);
    e.children = ChildrenOf(inner);
    return e;
  }

  // An attribute whose kind the table cannot make (nested attributes written
  // out by hand): `attribute` as given, with the row's flags applied;
  // conversions are left to the special case.
  template <class V>
  static Entry Given(tf::Attribute attribute, V Model::*member, Flags resource, Flags data_source) {
    Entry e;
    e.field = tf::Field(attribute.name, member);
    e.data_source_field = e.field;
    e.attribute = std::move(attribute);
    e.resource = resource;
    e.data_source = data_source;
    return e;
  }

  Table(std::string component, std::initializer_list<Entry> entries)
      : Table(std::move(component), std::string(calls::kParseSpecSummary), entries) {}
  // `summary`: the diagnostic's summary when the component's descriptions
  // cannot be had.
  Table(std::string component, std::string summary, std::initializer_list<Entry> entries)
      : Table(std::move(component), std::move(summary), Undescribed::kStop, entries) {}
  // `when_undescribed`: what a failed lookup of the component's own
  // descriptions does.
  Table(std::string component, Undescribed when_undescribed, std::initializer_list<Entry> entries)
      : Table(std::move(component), std::string(calls::kParseSpecSummary), when_undescribed, entries) {}
  Table(std::string component, std::string summary, Undescribed when_undescribed, std::initializer_list<Entry> entries)
      : component_(std::move(component)),
        summary_(std::move(summary)),
        when_undescribed_(when_undescribed),
        entries_(entries) {
    for (const Entry& e : entries_) {
      if (e.resource != kAbsent) fields_.push_back(e.field);
      if (e.data_source != kAbsent) data_source_fields_.push_back(e.data_source_field);
    }
  }

  // The model's fields in the resource and in the data source.
  const tf::FieldTable<Model>& Fields() const { return fields_; }
  const tf::FieldTable<Model>& DataSourceFields() const { return data_source_fields_; }

  // The schemas, or nullopt after adding the description's error.
  std::optional<tf::Schema> ResourceSchema(tf::Diagnostics& diags) const {
    return MakeSchema(false, descriptions::Describe, diags);
  }
  std::optional<tf::Schema> DataSourceSchema(tf::Diagnostics& diags) const {
    return MakeSchema(true, descriptions::Describe, diags);
  }
  // The same with the descriptions from `describe` (for this table and its
  // inner ones).
  std::optional<tf::Schema> ResourceSchema(const DescribeFn& describe, tf::Diagnostics& diags) const {
    return MakeSchema(false, describe, diags);
  }
  std::optional<tf::Schema> DataSourceSchema(const DescribeFn& describe, tf::Diagnostics& diags) const {
    return MakeSchema(true, describe, diags);
  }

  // The request record from the rows marked kSend.
  Record ToApi(const Model& model) const {
    Record record{};
    for (const Entry& e : entries_)
      if (e.to_api) e.to_api(model, record);
    return record;
  }

  // The model for a reply; `prior` is the plan (Create, Update), the prior
  // state (Read) or the configuration (data source). Members of Own rows are
  // left to the caller.
  Model FromApi(const Record& reply, const Model& prior) const {
    Model model{};
    for (const Entry& e : entries_) {
      if (e.from_api) e.from_api(reply, prior, model);
      if (e.keep_equal) e.keep_equal(prior, model, e.attribute.equality);
    }
    return model;
  }

  // The API members whose attribute has another name, as the platform's
  // messages name them (an object's members after "object."), each with its
  // attribute's path: {"claims.maxTLSCertDuration",
  // claims.max_tls_cert_duration}. A row's API member is the property it is
  // described by; Own and OwnObject rows have none.
  std::vector<std::pair<std::string, tf::Path>> Renamed() const {
    std::vector<std::pair<std::string, tf::Path>> out;
    for (const Entry& e : entries_) {
      const std::string& member = e.resource_doc.property;
      if (!e.from_api || member.empty()) continue;
      const std::string& name = e.attribute.name;
      if (member != name) out.emplace_back(member, tf::Path::Root(name));
      if (!e.inner_renamed) continue;
      for (const auto& [inner_member, inner_path] : e.inner_renamed()) {
        tf::Path path = tf::Path::Root(name);
        for (const auto& step : inner_path.steps()) path = path.AtName(step.name);
        out.emplace_back(member + "." + inner_member, std::move(path));
      }
    }
    return out;
  }

 private:
  // An object row's nested attributes: the inner table's schema of the same
  // kind, with the same descriptions.
  template <class Sub, class SubRecord>
  static auto ChildrenOf(const Table<Sub, SubRecord>& inner) {
    const Table<Sub, SubRecord>* table = &inner;
    return [table](bool data_source_schema, const DescribeFn& describe, tf::Diagnostics& diags) {
      return data_source_schema ? table->DataSourceSchema(describe, diags) : table->ResourceSchema(describe, diags);
    };
  }

  template <class V>
  static Entry Base(std::string name, V Model::*member, Flags resource, Flags data_source) {
    Entry e;
    e.attribute = EmptyAttribute<V>(name);
    e.resource = resource;
    e.data_source = data_source;
    e.field = tf::Field(std::move(name), member);
    e.data_source_field = e.field;
    return e;
  }

  // The descriptions of `component`; after a failed lookup, empty ones
  // (false: the build stops) with the error reported unless ignored.
  bool LookUp(const DescribeFn& describe, std::string_view component, Undescribed when_failed,
              descriptions::Description* out, tf::Diagnostics& diags) const {
    auto found = describe(component);
    if (found.ok()) {
      *out = std::move(found).value();
      return true;
    }
    if (when_failed != Undescribed::kIgnore) diags.AddError(summary_, found.error().message);
    return when_failed != Undescribed::kStop;
  }

  std::optional<tf::Schema> MakeSchema(bool data_source, const DescribeFn& describe, tf::Diagnostics& diags) const {
    descriptions::Description described;
    if (!LookUp(describe, component_, when_undescribed_, &described, diags)) return std::nullopt;
    tf::Schema schema;
    schema.markdown_description = described.description;
    for (const Entry& e : entries_) {
      const Flags flags = data_source ? e.data_source : e.resource;
      if (flags == kAbsent) continue;
      tf::Attribute a = e.attribute;
      std::string inner_text;
      if (e.children) {
        auto inner = e.children(data_source, describe, diags);
        if (!inner) return std::nullopt;
        a.attributes = std::move(inner->attributes);
        inner_text = std::move(inner->markdown_description);
      }
      Apply(flags, a);
      const Doc& doc = data_source ? e.data_source_doc : e.resource_doc;
      descriptions::Description other;
      if (!doc.component.empty() && !LookUp(describe, doc.component, doc.component_failure, &other, diags))
        return std::nullopt;
      std::string text = doc.inner                ? (inner_text.empty() ? doc.fallback : inner_text)
                         : !doc.component.empty() ? other.description
                         : doc.property.empty()   ? doc.text
                                                  : described.Prop(doc.property);
      if (doc.wrap) text = doc.wrap(text);
      a.Markdown(text + doc.note);
      schema.attributes.push_back(std::move(a));
    }
    return schema;
  }

  static void Apply(Flags flags, tf::Attribute& a) {
    if ((flags & kRequired) != 0) a.Required();
    if ((flags & kOptional) != 0) a.Optional();
    if ((flags & kComputed) != 0) a.Computed();
    if ((flags & kSensitive) != 0) a.Sensitive();
    if ((flags & kWriteOnly) != 0) a.WriteOnly();
    const bool state_first = (flags & kStateBeforeReplace) != 0;
    if (state_first && (flags & kUseStateForUnknown) != 0) a.UseStateForUnknown();
    if ((flags & kRequiresReplace) != 0) a.RequiresReplace();
    if (!state_first && (flags & kUseStateForUnknown) != 0) a.UseStateForUnknown();
    if ((flags & kDefaultFalse) != 0) a.DefaultBool(false);
  }

  std::string component_;
  std::string summary_;
  Undescribed when_undescribed_ = Undescribed::kStop;
  std::vector<Entry> entries_;
  tf::FieldTable<Model> fields_;
  tf::FieldTable<Model> data_source_fields_;
};

}  // namespace kestrelon::provider::attributes
