/*
 * Converts a workload between Terraform values and the API record, and checks its common name and
 * key type. Attribute tables give the schema and convert the plain members; hooks, reload info,
 * certificate info and certificate data are converted by hand around them, because they may be
 * unknown, need a special case or sit in a one-of value. Nested blocks travel as objects that are
 * decoded into small models with field tables and rebuilt with the object types, so the names in
 * types, fields and schema must agree. ToApi and FromApi collect errors in the diagnostics beside
 * the value, which may then be incomplete.
 */
#include "provider/workload/model.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "base/text.h"
#include "provider/messages/format.h"
#include "provider/prior/equal.h"

namespace kestrelon::provider::workload {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

tf::Type StringList() { return tf::Type::List(tf::Type::String()); }

}  // namespace

// ---- Object types ---------------------------------------------------------

const tf::Type& CertificateFieldType() {
  // Built on first use and never deleted, so the returned reference stays valid while other
  // statics are destroyed at exit. The other object types below are held the same way.
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", tf::Type::String()},
      {"device_metadata", tf::Type::String()},
  }));
  return *t;
}

// Has the same two member names as the single-valued type, but holds lists. The two types are not
// interchangeable, even for a null value.
const tf::Type& CertificateFieldListType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", StringList()},
      {"device_metadata", StringList()},
  }));
  return *t;
}

// The nine names here must also appear in CertificateDataFields and in the schema block. FromApi
// fills them all: common_name by itself and the other eight through ListBlocks.
const tf::Type& CertificateDataType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"common_name", CertificateFieldType()},
      {"sans", CertificateFieldListType()},
      {"organization", CertificateFieldListType()},
      {"organizational_unit", CertificateFieldListType()},
      {"locality", CertificateFieldListType()},
      {"province", CertificateFieldListType()},
      {"street_address", CertificateFieldListType()},
      {"postal_code", CertificateFieldListType()},
      {"country", CertificateFieldListType()},
  }));
  return *t;
}

const tf::Type& HookObjectType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"shell", tf::Type::String()},
      {"before", StringList()},
      {"after", StringList()},
      {"on_error", StringList()},
  }));
  return *t;
}

// Both members share one hook type, so HookFromApi can build either of them.
const tf::Type& HooksObjectType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"sign", HookObjectType()},
      {"renew", HookObjectType()},
  }));
  return *t;
}

// "signal" is the one number among the members; the others are texts. The names match the rows of
// ReloadInfoAttributes, whose fields are written out with this type.
const tf::Type& ReloadInfoType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"method", tf::Type::String()},
      {"pid_file", tf::Type::String()},
      {"signal", tf::Type::Number()},
      {"unit_name", tf::Type::String()},
  }));
  return *t;
}

namespace {

// The types are made when the program starts, before any request is served.
const bool kTypesBuilt = [] {
  // These three calls build all six types: the certificate data type asks for both field types,
  // and the hooks type asks for the single hook type.
  CertificateDataType();
  HooksObjectType();
  ReloadInfoType();
  return true;
}();

}  // namespace

// ---- Attribute tables -----------------------------------------------------

namespace {

// The "duration" row has neither kSend nor kKeepEmpty, so the table alone does not send it.
// CertificateInfoToApi adds it to the request, and FromApi replaces what the table read.
const attributes::Table<CertificateInfoModel, api::EndpointCertificateInfo>& CertificateInfoAttributes() {
  using M = CertificateInfoModel;
  using R = api::EndpointCertificateInfo;
  using T = attributes::Table<M, R>;
  // With kKeepEmpty, an attribute the user left null stays null when the reply leaves the member
  // empty, so the next plan shows no difference.
  constexpr Flags kPlain = kSend | kKeepEmpty;
  static const T kTable("endpointCertificateInfo",
                        {
                            T::Row("type", &M::type, &R::type, "type", kRequired, kAbsent, kSend),
                            // Sent and kept by the special case (an unknown one is left out).
                            T::Row("duration", &M::duration, &R::duration, "duration", kOptional | kComputed, kAbsent),
                            T::Row("crt_file", &M::crt_file, &R::crt_file, "crtFile", kOptional, kAbsent, kPlain),
                            T::Row("key_file", &M::key_file, &R::key_file, "keyFile", kOptional, kAbsent, kPlain),
                            T::Row("root_file", &M::root_file, &R::root_file, "rootFile", kOptional, kAbsent, kPlain),
                            T::Row("uid", &M::uid, &R::uid, "uid", kOptional, kAbsent, kPlain),
                            T::Row("gid", &M::gid, &R::gid, "gid", kOptional, kAbsent, kPlain),
                            T::Row("mode", &M::mode, &R::mode, "mode", kOptional, kAbsent, kPlain),
                        });
  return kTable;
}

// All four rows are both sent and read back by the table, so key info needs no code of its own in
// ToApi or FromApi.
const attributes::Table<KeyInfoModel, api::EndpointKeyInfo>& KeyInfoAttributes() {
  using M = KeyInfoModel;
  using R = api::EndpointKeyInfo;
  using T = attributes::Table<M, R>;
  constexpr Flags kPlain = kSend | kKeepEmpty;
  static const T kTable(
      "endpointKeyInfo",
      {
          T::Row("type", &M::type, &R::type, "type", kRequired, kAbsent, kPlain),
          T::Row("format", &M::format, &R::format, "format", kRequired, kAbsent, kPlain),
          T::Row("pub_file", &M::pub_file, &R::pub_file, "pubFile", kOptional, kAbsent, kPlain),
          T::Row("protection", &M::protection, &R::protection, "protection", kOptional, kAbsent, kPlain),
      });
  return kTable;
}

// Used in both directions, but not through the workload's own table: ToApi and FromApi first
// decode the "reload_info" object and then call this table on the model.
const attributes::Table<ReloadInfoModel, api::EndpointReloadInfo>& ReloadInfoAttributes() {
  using M = ReloadInfoModel;
  using R = api::EndpointReloadInfo;
  using T = attributes::Table<M, R>;
  constexpr Flags kPlain = kSend | kKeepEmpty;
  static const T kTable("endpointReloadInfo",
                        {
                            T::Row("method", &M::method, &R::method, "method", kRequired, kAbsent, kSend),
                            T::Row("pid_file", &M::pid_file, &R::pid_file, "pidFile", kOptional, kAbsent, kPlain),
                            T::Row("signal", &M::signal, &R::signal, "signal", kOptional, kAbsent, kPlain),
                            T::Row("unit_name", &M::unit_name, &R::unit_name, "unitName", kOptional, kAbsent, kPlain),
                        });
  return kTable;
}

// Read back from the table; sent by HookToApi, which refuses unknown lists.
const attributes::Table<HookModel, api::EndpointHook>& HookAttributes() {
  using M = HookModel;
  using R = api::EndpointHook;
  using T = attributes::Table<M, R>;
  // None of these rows has kSend. A field added here is read from replies but does not go out
  // until HookToApi sets it too.
  static const T kTable("endpointHook",
                        {
                            T::Row("shell", &M::shell, &R::shell, "shell", kOptional, kAbsent, kKeepEmpty),
                            T::Row("before", &M::before, &R::before, "before", kOptional, kAbsent, kKeepEmpty),
                            T::Row("after", &M::after, &R::after, "after", kOptional, kAbsent, kKeepEmpty),
                            T::Row("on_error", &M::on_error, &R::on_error, "onError", kOptional, kAbsent, kKeepEmpty),
                        });
  return kTable;
}

// "sign" and "renew" are held as objects, not as nested structs, so a null or unknown hook can be
// told from one that is present with empty members. The converters decode them in a second step.
const attributes::Table<HooksModel, api::EndpointHooks>& HooksAttributes() {
  using M = HooksModel;
  using T = attributes::Table<M, api::EndpointHooks>;
  static const T kTable("endpointHooks",
                        {
                            T::ObjectValue("sign", &M::sign, HookAttributes(), "sign", kOptional, kAbsent),
                            T::ObjectValue("renew", &M::renew, HookAttributes(), "renew", kOptional, kAbsent),
                        });
  return kTable;
}

// "certificate_data": the one-of members of the record, which a table cannot
// say; its nested attributes have no descriptions of their own.
tf::Attribute CertificateDataAttribute() {
  // Both lists of a block are optional and independent of each other, so a block may give fixed
  // texts, device metadata keys, both or neither.
  auto list_block = [](const char* name) {
    return tf::SingleNestedAttribute(
               name, {tf::ListAttribute("static").Optional(), tf::ListAttribute("device_metadata").Optional()})
        .Optional();
  };
  // "common_name" is the one required block. The schema does not say that its two members exclude
  // each other; ValidateCommonName checks that.
  return tf::SingleNestedAttribute(
      "certificate_data",
      {
          tf::SingleNestedAttribute("common_name", {tf::StringAttribute("static").Optional(),
                                                    tf::StringAttribute("device_metadata").Optional()})
              .Required(),
          list_block("sans"),
          list_block("organization"),
          list_block("organizational_unit"),
          list_block("locality"),
          list_block("country"),
          list_block("province"),
          list_block("street_address"),
          list_block("postal_code"),
      });
}

}  // namespace

// The workload's own descriptions are used as found: a failed lookup leaves
// them empty. A failed "x509Fields" lookup is reported, the schema still
// built; any other stops it.
const Table& Attributes() {
  using M = Model;
  using R = api::Workload;
  // All rows are absent from the data source form. Rows made with Own, OwnObject, ObjectValue or
  // Given name no API member, so a new one of these needs matching code in ToApi and FromApi, or
  // its value would not reach the platform or the state.
  static const Table kTable(
      "workload", Undescribed::kIgnore,
      {
          Table::Own("id", &M::id, "Internal use only.", kComputed, kAbsent),
          Table::Row("display_name", &M::display_name, &R::display_name, "displayName", kRequired, kAbsent, kSend),
          Table::Row("workload_type", &M::workload_type, &R::workload_type, "workloadType",
                     kRequired | kRequiresReplace, kAbsent, kSend),
          Table::Row("slug", &M::slug, &R::slug, "slug", kRequired | kRequiresReplace, kAbsent, kSend),
          Table::Own("device_collection_slug", &M::device_collection_slug,
                     "Slug of the device collection the workload will be added to.", kRequired | kRequiresReplace,
                     kAbsent),
          // Not returned by the platform; an unknown set cannot be sent (ToApi).
          Table::Own("admin_emails", &M::admin_emails, "", kRequired | kUseStateForUnknown, kAbsent)
              .DescribedBy("adminEmails"),
          Table::Object("key_info", &M::key_info, &R::key_info, KeyInfoAttributes(), "keyInfo", kRequired, kAbsent,
                        kSend)
              .DescribedByInner(),
          Table::ObjectValue("reload_info", &M::reload_info, ReloadInfoAttributes(), "", kOptional | kComputed, kAbsent)
              .DescribedByInner(),
          Table::Given(CertificateDataAttribute(), &M::certificate_data, kRequired, kAbsent)
              .DescribedByComponent("x509Fields", Undescribed::kReport),
          Table::ObjectValue("hooks", &M::hooks, HooksAttributes(), "", kOptional | kComputed, kAbsent)
              .DescribedByInner(),
          Table::OwnObject("certificate_info", &M::certificate_info, CertificateInfoAttributes(), "", kRequired,
                           kAbsent)
              .DescribedByInner(),
      });
  return kTable;
}

const tf::FieldTable<Model>& ModelFields() { return Attributes().Fields(); }

// These three accessors pass on the field lists of the tables above, so decoding a nested object
// and describing it in the schema rest on the same rows.
const tf::FieldTable<ReloadInfoModel>& ReloadInfoFields() { return ReloadInfoAttributes().Fields(); }
const tf::FieldTable<HookModel>& HookFields() { return HookAttributes().Fields(); }
const tf::FieldTable<HooksModel>& HooksFields() { return HooksAttributes().Fields(); }

// The attribute is called "static", which is a C++ keyword, so the struct member has the name
// static_text; the field entry ties the two together.
const tf::FieldTable<CertificateField>& CertificateFieldFields() {
  static const tf::FieldTable<CertificateField> kFields = {
      tf::Field("static", &CertificateField::static_text),
      tf::Field("device_metadata", &CertificateField::device_metadata),
  };
  return kFields;
}

const tf::FieldTable<CertificateFieldList>& CertificateFieldListFields() {
  static const tf::FieldTable<CertificateFieldList> kFields = {
      tf::Field("static", &CertificateFieldList::static_texts),
      tf::Field("device_metadata", &CertificateFieldList::device_metadata),
  };
  return kFields;
}

// Maps the certificate data object to its model. The members stay objects at this level, and each
// one is decoded later with its own path, so that an error points at the exact block.
const tf::FieldTable<CertificateDataModel>& CertificateDataFields() {
  using D = CertificateDataModel;
  static const tf::FieldTable<D> kFields = {
      tf::Field("common_name", &D::common_name),
      tf::Field("sans", &D::sans),
      tf::Field("organization", &D::organization),
      tf::Field("organizational_unit", &D::organizational_unit),
      tf::Field("locality", &D::locality),
      tf::Field("province", &D::province),
      tf::Field("street_address", &D::street_address),
      tf::Field("postal_code", &D::postal_code),
      tf::Field("country", &D::country),
  };
  return kFields;
}

namespace {

using attributes::KeepEmpty;

const tf::Path kCertificateData = tf::Path::Root("certificate_data");
// Built from the constant above it. Statics of one source file are initialised in the order they
// are written, so these lines must not change places.
const tf::Path kCommonName = kCertificateData.AtName("common_name");
const tf::Path kHooks = tf::Path::Root("hooks");

// The eight list blocks: attribute, and where each lives in the two records.
struct ListBlock {
  // The attribute name, used both for the error path and as the key in the rebuilt object.
  const char* attribute;
  // A pointer to a member, not a value: it is combined with a model at the point of use, as in
  // `before.*block.model`.
  tf::Object CertificateDataModel::*model;
  // The matching member of the API record. It is optional, so a block that is not configured can
  // be left out of the request.
  std::optional<api::CertificateFieldList> api::X509Fields::*record;
};
// One list drives both directions, so a block added here is sent and read back without further
// code in the loops. It must also be added to the object type, the field table and the schema.
const std::vector<ListBlock>& ListBlocks() {
  using D = CertificateDataModel;
  using X = api::X509Fields;
  static const std::vector<ListBlock>* blocks = new std::vector<ListBlock>{
      {"sans", &D::sans, &X::sans},
      {"organization", &D::organization, &X::organization},
      {"organizational_unit", &D::organizational_unit, &X::organizational_unit},
      {"locality", &D::locality, &X::locality},
      {"province", &D::province, &X::province},
      {"street_address", &D::street_address, &X::street_address},
      {"postal_code", &D::postal_code, &X::postal_code},
      {"country", &D::country, &X::country},
  };
  return *blocks;
}

// ---- To the API -----------------------------------------------------------

// The texts of a list, or nothing for a null one; an unknown list (or an
// unknown element) cannot be sent and is an error.
std::optional<std::vector<std::string>> Elements(const tf::List& list, const tf::Path& path, tf::Diagnostics& diags) {
  // Null and empty differ: a null list gives no value and its member is left out, while an empty
  // list gives a vector with no texts and its member is present.
  if (list.IsNull()) return std::nullopt;
  // Looks inside the list too, so a known list such as ["a", unknown] is refused and not sent with
  // a made-up text in the second place.
  if (list.ToValue().ContainsUnknown()) {
    diags.AddAttributeError(path, "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: " +
                                path.String() + "\nTarget Type: []string");
    return std::nullopt;
  }
  return list.Strings();
}

// "duration" is left out while null or unknown (the platform then picks
// one); the other optional members are left out while null.
api::EndpointCertificateInfo CertificateInfoToApi(const CertificateInfoModel& m) {
  (void)kTypesBuilt;
  api::EndpointCertificateInfo info = CertificateInfoAttributes().ToApi(m);
  // The attribute is computed as well as optional, so a plan without a configured duration holds
  // an unknown value. The test keeps that from going out as an empty text.
  if (m.duration.IsKnown()) info.duration = m.duration.ValueString();
  return info;
}

// A null or unknown object was already decoded to no model, and that becomes an absent member
// here. All rows of the table carry kSend, so nothing has to be added by hand.
std::optional<api::EndpointReloadInfo> ReloadInfoToApi(const std::optional<ReloadInfoModel>& m) {
  if (!m) return std::nullopt;
  return ReloadInfoAttributes().ToApi(*m);
}

// A hook object ("hooks.sign", "hooks.renew") as the API record, with
// element errors reported at `path`.
std::optional<api::EndpointHook> HookToApi(const tf::Object& object, const tf::Path& path, tf::Diagnostics& diags) {
  // A null hook decodes to no model and is left out of the record, without an error.
  std::optional<HookModel> m = ObjectToModel(object.ToValue(), path, HookFields(), diags);
  if (!m) return std::nullopt;
  api::EndpointHook hook;
  if (!m->shell.IsNull()) hook.shell = m->shell.ValueString();
  // The three lists are converted without stopping at a failure, so one run reports every unknown
  // list. The record returned then lacks those lists, and the diagnostics have to be looked at
  // before it is sent.
  hook.before = Elements(m->before, path.AtName("before"), diags);
  hook.after = Elements(m->after, path.AtName("after"), diags);
  hook.on_error = Elements(m->on_error, path.AtName("on_error"), diags);
  return hook;
}

// A block that is present with neither hook set still gives a record, with both members absent;
// only a missing model leaves out the hooks as a whole.
std::optional<api::EndpointHooks> HooksToApi(const std::optional<HooksModel>& m, tf::Diagnostics& diags) {
  if (!m) return std::nullopt;
  api::EndpointHooks out;
  out.sign = HookToApi(m->sign, kHooks.AtName("sign"), diags);
  out.renew = HookToApi(m->renew, kHooks.AtName("renew"), diags);
  return out;
}

// A list block as the API record: no model gives none; a null list leaves
// its member out.
std::optional<api::CertificateFieldList> CertificateFieldListToApi(const std::optional<CertificateFieldList>& m,
                                                                   const tf::Path& path, tf::Diagnostics& diags) {
  if (!m) return std::nullopt;
  api::CertificateFieldList list;
  // Both members may be set at once, unlike those of the common name, so both are converted
  // whatever the other holds.
  list.static_value = Elements(m->static_texts, path.AtName("static"), diags);
  list.device_metadata = Elements(m->device_metadata, path.AtName("device_metadata"), diags);
  return list;
}

// The API record of "common_name": a non-empty static text, else a
// non-empty device-metadata key, else no value (written as null).
std::optional<api::CertificateField> CommonNameToApi(const std::optional<CertificateField>& m, tf::Diagnostics& diags) {
  api::CertificateField field;
  // An empty field is returned here, not nullopt, because ToApi takes nullopt as a failed
  // conversion and stops.
  if (!m) return field;
  // The static text comes first: static "a" with device metadata "b" would send "a".
  // ValidateCommonName refuses that pair when both are known, so the order decides only for values
  // it could not see.
  if (!m->static_text.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldStatic({.static_value = m->static_text.ValueString()});
    if (!st.ok()) {
      diags.AddError("workload static common name", st.error().message);
      return std::nullopt;
    }
  } else if (!m->device_metadata.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldDeviceMetadata({.device_metadata = m->device_metadata.ValueString()});
    if (!st.ok()) {
      diags.AddError("workload device metadata common name", st.error().message);
      return std::nullopt;
    }
  }
  return field;
}

// ---- From the API ---------------------------------------------------------

// The prior's nested model of an object member, or an empty one (all null)
// where the prior object is null or unknown.
template <class N>
N PriorOf(const tf::Object& object, const tf::Path& path, const tf::FieldTable<N>& fields, tf::Diagnostics& diags) {
  // Errors in decoding go to the caller's diagnostics, and the empty model returned in that case
  // keeps the conversion running until the caller checks them.
  std::optional<N> m = ObjectToModel(object.ToValue(), path, fields, diags);
  return m ? std::move(*m) : N{};
}

// A text with several spellings of one meaning: the prior spelling stays
// where both sides are empty or `equal` holds; an absent reply gives null.
tf::String KeepEqual(const std::optional<std::string>& remote, const tf::String& prior,
                     bool (*equal)(std::string_view, std::string_view)) {
  // The order of the tests matters. An absent or empty reply with a null prior stays null; an
  // absent reply with the prior "24h" gives null; a reply "24h0m0s" with the prior "24h" keeps
  // "24h" if `equal` holds. An unknown prior also counts as empty and is returned as it is, which
  // the caller must handle.
  if ((!remote || remote->empty()) && prior.ValueString().empty()) return prior;
  if (!remote) return tf::String::Null();
  if (equal(*remote, prior.ValueString())) return prior;
  return tf::String::Of(*remote);
}

tf::Value HookFromApi(const std::optional<api::EndpointHook>& hook, const HookModel& prior) {
  // A null value still has to carry its type, since it becomes a member of the typed hooks object.
  if (!hook) return tf::Value::Null(HookObjectType());
  return tf::WriteObject(HookAttributes().FromApi(*hook, prior), HookObjectType(), HookFields());
}

tf::Value CertificateFieldListFromApi(const std::optional<api::CertificateFieldList>& list,
                                      const CertificateFieldList& prior) {
  // A block missing from the reply is a null object. A block that is present but lacks a list is
  // an object, and that list then follows its prior value.
  if (!list) return tf::Value::Null(CertificateFieldListType());
  return tf::Value::Object(CertificateFieldListType(),
                           {{"static", KeepEmpty(list->static_value, prior.static_texts).ToValue()},
                            {"device_metadata", KeepEmpty(list->device_metadata, prior.device_metadata).ToValue()}});
}

// A common name without a value is written as the JSON text null, so a reply may hold a field
// whose raw text is "null". That counts as no value here.
bool HoldsValue(const std::optional<api::CertificateField>& field) {
  return field && field->raw() && *field->raw() != "null";
}

// "common_name" for a reply. Both variants are read from the one object, so
// the member of the variant the reply does not hold reads as the empty text.
// Without a common name the block is null, unless the prior value is a
// block: then its members keep the prior values as absent ones do, so a
// block configured without a value (both null or empty, sent as null)
// reads back as configured.
tf::Value CommonNameFromApi(const std::optional<api::CertificateField>& field, const tf::Object& prior_object,
                            tf::Diagnostics& diags) {
  // Both start out absent. If the reply has no value but the prior is a block, they stay so, and
  // KeepEmpty below works from the prior members alone.
  std::optional<std::string> static_text, device_metadata;
  if (HoldsValue(field)) {
    // Reading as one variant does not rule out the other, so both reads must succeed before either
    // text is taken over. An error gives a null block, and FromApi stops on the diagnostics.
    auto as_static = field->AsCertificateFieldStatic();
    if (!as_static.ok()) {
      diags.AddError("parse static common name", as_static.error().message);
      return tf::Value::Null(CertificateFieldType());
    }
    auto as_device_metadata = field->AsCertificateFieldDeviceMetadata();
    if (!as_device_metadata.ok()) {
      diags.AddError("parse device metadata common name", as_device_metadata.error().message);
      return tf::Value::Null(CertificateFieldType());
    }
    static_text = as_static.value().static_value;
    device_metadata = as_device_metadata.value().device_metadata;
  } else if (!prior_object.ToValue().IsKnown()) {
    return tf::Value::Null(CertificateFieldType());
  }
  // For a reply {"static": "web"} and a prior with only static set, the device metadata reads as
  // "" and meets a null prior. KeepEmpty leaves it null, so the state matches the configuration.
  const CertificateField prior = PriorOf(prior_object, kCommonName, CertificateFieldFields(), diags);
  return tf::Value::Object(CertificateFieldType(),
                           {{"static", KeepEmpty(static_text, prior.static_text).ToValue()},
                            {"device_metadata", KeepEmpty(device_metadata, prior.device_metadata).ToValue()}});
}

}  // namespace

// Fills the record step by step and goes on after most errors, so that several can be reported at
// once. The value is fit to send only when the diagnostics hold no error.
attributes::Converted<api::Workload> ToApi(const Model& model) {
  attributes::Converted<api::Workload> out;
  tf::Diagnostics& diags = out.diags;
  // Comes first because it assigns the whole record; the members set by hand below would be lost
  // if it ran after them.
  out.value = Attributes().ToApi(model);
  api::Workload& w = out.value;

  // Two steps: the outer object is decoded to a model of two hook objects, then each of those is
  // decoded under its own path. Null or unknown hooks give no model and are left out.
  w.hooks = HooksToApi(ObjectToModel(model.hooks.ToValue(), kHooks, HooksFields(), diags), diags);
  auto reload_info =
      ObjectToModel(model.reload_info.ToValue(), tf::Path::Root("reload_info"), ReloadInfoFields(), diags);

  // Checked before the texts are read, since an unknown set has none to give and would otherwise
  // be sent as if no address had been configured.
  if (model.admin_emails.IsUnknown()) {
    diags.AddAttributeError(tf::Path::Root("admin_emails"), "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: admin_emails\nTarget Type: []string");
  } else {
    w.admin_emails = model.admin_emails.Strings();
  }

  // The schema requires this block, but the model holds it as an optional, so its absence is
  // reported here instead of reading an empty optional.
  if (model.certificate_info) {
    w.certificate_info = CertificateInfoToApi(*model.certificate_info);
  } else {
    diags.AddAttributeError(tf::Path::Root("certificate_info"), "Missing certificate_info",
                            "The workload has no certificate_info; it is required.");
  }
  w.reload_info = ReloadInfoToApi(reload_info);

  auto data = ObjectToModel(model.certificate_data.ToValue(), kCertificateData, CertificateDataFields(), diags);
  if (!data) {
    // A failed decode has already reported its own reason, and a second message about a missing
    // block would mislead. Any earlier error, such as an unknown admin_emails, also holds this one
    // back.
    if (!diags.HasError()) {
      diags.AddAttributeError(kCertificateData, "Missing certificate_data",
                              "The workload has no certificate_data; it is required.");
    }
    return out;
  }
  auto common_name = ObjectToModel(data->common_name.ToValue(), kCommonName, CertificateFieldFields(), diags);

  api::X509Fields fields;
  fields.common_name = CommonNameToApi(common_name, diags);
  // Only a failed conversion ends here. A common name without a value is still a field that is
  // present, so it passes and the list blocks are converted.
  if (!fields.common_name) return out;
  for (const ListBlock& block : ListBlocks()) {
    const tf::Path path = kCertificateData.AtName(block.attribute);
    // The member selection `block.model` binds tighter than `.*`, so the pointer is fetched first
    // and then applied to the decoded data.
    auto list = ObjectToModel(((*data).*block.model).ToValue(), path, CertificateFieldListFields(), diags);
    fields.*block.record = CertificateFieldListToApi(list, path, diags);
  }
  // Comes after the loop because the one-of value is made from the complete set of fields; a block
  // set later would not be part of it.
  base::Status st = w.FromX509Fields(fields);
  if (!st.ok()) diags.AddError("workload certificate data", st.error().message);
  return out;
}

// Builds the new state from the reply, using the prior model to keep spellings, nulls and values
// that the reply lacks. On an error it may return early with certificate data and the members of
// the last step not yet rebuilt, so the diagnostics must be checked before the state is written.
attributes::Converted<Model> FromApi(const api::Workload& reply, const Model& prior) {
  attributes::Converted<Model> out;
  tf::Diagnostics& diags = out.diags;
  out.value = Attributes().FromApi(reply, prior);
  Model& m = out.value;

  // 1. Certificate info: the resource always sends it, so a reply without
  // it is not a workload as configured; nothing is made up in its place.
  if (!reply.certificate_info) {
    // This does not return at once: hooks, reload info and the certificate fields are still read,
    // so their errors show up in the same run. The check after the common name then ends the
    // conversion.
    diags.AddError("parse workload response",
                   messages::Sprintf("The reply for workload %q holds no \"certificateInfo\".", reply.slug));
  } else {
    const api::EndpointCertificateInfo& ci = *reply.certificate_info;
    // With no prior block an empty model stands in, so the comparisons below meet null members and
    // need no case of their own.
    const CertificateInfoModel before = prior.certificate_info.value_or(CertificateInfoModel{});
    CertificateInfoModel info = CertificateInfoAttributes().FromApi(ci, before);
    // Replaces the table's reading of the duration, which would take over the reply's spelling.
    // Keeping an equal prior spelling prevents a difference in the next plan where the meaning is
    // unchanged.
    info.duration = KeepEqual(ci.duration, before.duration, prior::IsDurationEqual);
    // A create reply without a duration: null, not the plan's unknown, which
    // would leave the new workload tainted.
    if (info.duration.IsUnknown()) info.duration = tf::String::Null();
    m.certificate_info = std::move(info);
  }

  // 2. The identifier (names and key info are the table's).
  m.id = tf::String::Of(reply.slug);

  // 3. Hooks.
  if (reply.hooks) {
    // The prior is unpacked in two levels, the block and then each hook. A prior that is null or
    // unknown at either level becomes an empty model, so an unknown from the plan is not copied
    // into the state.
    const HooksModel hooks = PriorOf(prior.hooks, kHooks, HooksFields(), diags);
    tf::Value sign = HookFromApi(reply.hooks->sign, PriorOf(hooks.sign, kHooks.AtName("sign"), HookFields(), diags));
    tf::Value renew =
        HookFromApi(reply.hooks->renew, PriorOf(hooks.renew, kHooks.AtName("renew"), HookFields(), diags));
    // The object is always built with both members. If the reply holds hooks with only "sign",
    // then "renew" is a null of the hook type, not a missing key.
    m.hooks = tf::Object(tf::Value::Object(HooksObjectType(), {{"sign", sign}, {"renew", renew}}));
  } else {
    // "hooks" is optional and computed, so the plan may hold an unknown. A typed null settles it,
    // as the state after an apply must not contain unknown values.
    m.hooks = tf::Object(tf::Value::Null(HooksObjectType()));
  }

  // 4. Reload info.
  if (reply.reload_info) {
    // Needed by the kKeepEmpty rows: with a prior null pid_file and an empty one in the reply, the
    // state keeps null.
    const ReloadInfoModel before = PriorOf(prior.reload_info, tf::Path::Root("reload_info"), ReloadInfoFields(), diags);
    m.reload_info = tf::Object(tf::WriteObject(ReloadInfoAttributes().FromApi(*reply.reload_info, before),
                                               ReloadInfoType(), ReloadInfoFields()));
  } else {
    m.reload_info = tf::Object(tf::Value::Null(ReloadInfoType()));
  }

  // 5. Certificate data, from the members of the one-of value.
  auto fields = reply.AsX509Fields();
  // The reply's certificate data could not be read as these fields, so there is nothing to build
  // the block from.
  if (!fields.ok()) {
    diags.AddError("parse workload response", fields.error().message);
    return out;
  }
  const CertificateDataModel before = PriorOf(prior.certificate_data, kCertificateData, CertificateDataFields(), diags);
  std::map<std::string, tf::Value> data;
  // Goes in before the loop; its key is not in ListBlocks, so the two cannot overwrite each other.
  data["common_name"] = CommonNameFromApi(fields.value().common_name, before.common_name, diags);
  // Looks at all diagnostics gathered so far, not only those of the common name, so an error from
  // an earlier step also stops the work here.
  if (diags.HasError()) return out;
  for (const ListBlock& block : ListBlocks()) {
    const tf::Path path = kCertificateData.AtName(block.attribute);
    // The attribute name serves as the map key, so it has to be spelled exactly as in
    // CertificateDataType.
    data[block.attribute] = CertificateFieldListFromApi(
        fields.value().*block.record, PriorOf(before.*block.model, path, CertificateFieldListFields(), diags));
  }
  // The map now holds nine entries, the common name and the eight list blocks, which is the full
  // set of members the type asks for. It is moved, so `data` must not be read afterwards.
  m.certificate_data = tf::Object(tf::Value::Object(CertificateDataType(), std::move(data)));

  // 6. What the platform does not return.
  m.device_collection_slug = prior.device_collection_slug;
  m.admin_emails = prior.admin_emails;
  return out;
}

// Reports a common name with both members set, which CommonNameToApi would otherwise settle
// silently in favour of the static text.
void ValidateCommonName(const tf::Context& ctx, const tf::AttributeGetter& config, tf::Diagnostics& diags) {
  tf::Value common_name;
  // A block that cannot be read, is null or is not yet known is passed over without a message from
  // this check.
  if (config.GetAttributeValue(ctx, kCommonName, &common_name).HasError() || !common_name.IsKnown()) return;
  // Counts a member as set only when it is known and not empty, the same test for empty that
  // CommonNameToApi uses. So static "" with device metadata "serial" passes, and the key is what
  // gets sent.
  auto set = [&](const char* name) {
    const tf::Value* v = common_name.Attribute(name);
    return v && v->IsKnown() && !v->AsString().empty();
  };
  if (set("static") && set("device_metadata")) {
    diags.AddAttributeError(kCommonName, "Invalid Attribute Combination",
                            "certificate_data.common_name.static and certificate_data.common_name.device_metadata "
                            "are mutually exclusive: set only one of them. A common name is either a literal value "
                            "or the name of a device metadata key.");
  }
}

// The views point at the API constants and own no text. The order here is the order in which the
// error message lists the types.
const std::vector<std::string_view>& KeyTypes() {
  static const std::vector<std::string_view> kTypes = {
      api::kEndpointKeyInfoTypeDEFAULT,   api::kEndpointKeyInfoTypeECDSAP256, api::kEndpointKeyInfoTypeECDSAP384,
      api::kEndpointKeyInfoTypeECDSAP521, api::kEndpointKeyInfoTypeRSA2048,   api::kEndpointKeyInfoTypeRSA3072,
      api::kEndpointKeyInfoTypeRSA4096,   api::kEndpointKeyInfoTypeED25519,
  };
  return kTypes;
}

// Returns its own diagnostics, empty when the type is accepted, for the caller to append.
tf::Diagnostics CheckKeyType(const tf::String& type) {
  tf::Diagnostics diags;
  // A null or unknown type is not judged here, since there is no text to compare yet.
  if (!type.IsKnown()) return diags;
  std::string known;
  // One pass does both jobs: it looks for the type and collects the quoted names for the message.
  // The names are used only if the loop runs to its end, for example as "A", "B" for two types A
  // and B. The comparison is exact, so a different letter case is refused.
  for (std::string_view t : KeyTypes()) {
    if (t == type.ValueString()) return diags;
    known += (known.empty() ? "" : ", ") + base::GoQuote(t);
  }
  diags.AddAttributeError(tf::Path::Root("key_info").AtName("type"), "Key Type",
                          messages::Sprintf("Unsupported key type %q", type.ValueString()) +
                              ". The key type must be one of " + known + ".");
  return diags;
}

}  // namespace kestrelon::provider::workload
