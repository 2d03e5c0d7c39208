/*
 * Translates the nested blocks of a workload between Terraform values and API records. On the way
 * out, field tables let ObjectToModel fill a model struct from an object value, and the ToAPI
 * family turns that model into a record. On the way back, the FromAPI functions resolve each
 * member of a reply against the prior value and wrap the results in an object of a fixed type.
 * Problems are collected in the caller's diagnostics while conversion goes on, so a returned
 * record or value is usable only once those diagnostics hold no error.
 */
#include "provider/workload/models.h"

#include <string>
#include <utility>
#include <vector>

#include "provider/prior/optional.h"

namespace kestrelon::provider::workload {

namespace {

tf::Type StringList() { return tf::Type::List(tf::Type::String()); }

}  // namespace

// ---- Object types ---------------------------------------------------------

const tf::Type& certificateFieldType() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // other static objects are destroyed at exit. The other type functions use the same pattern.
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", tf::Type::String()},
      {"device_metadata", tf::Type::String()},
  }));
  return *t;
}

const tf::Type& certificateFieldListType() {
  // Has the same two attribute names as certificateFieldType but with lists as values, so the two
  // types are not interchangeable.
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", StringList()},
      {"device_metadata", StringList()},
  }));
  return *t;
}

const tf::Type& certificateDataType() {
  // Only "common_name" holds single strings; the other blocks share one list type. An attribute
  // added here also needs a member in CertificateDataModel and a row in CertificateDataFields.
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"common_name", certificateFieldType()},
      {"sans", certificateFieldListType()},
      {"organization", certificateFieldListType()},
      {"organizational_unit", certificateFieldListType()},
      {"locality", certificateFieldListType()},
      {"province", certificateFieldListType()},
      {"street_address", certificateFieldListType()},
      {"postal_code", certificateFieldListType()},
      {"country", certificateFieldListType()},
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

const tf::Type& HooksObjectType() {
  // Both hooks share one type, which is why HookToAPI and HookFromAPI can serve either and take
  // the path to tell them apart.
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"sign", HookObjectType()},
      {"renew", HookObjectType()},
  }));
  return *t;
}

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
  // Three calls cover all six types, since building an outer type calls the functions of the types
  // nested in it. Because each type is a function-local static, an initializer in another source
  // file may ask for one before this runs and still get it built.
  certificateDataType();
  HooksObjectType();
  ReloadInfoType();
  return true;
}();

// The texts of a list, or nothing for a null one; an unknown list (or an
// unknown element) cannot be sent and is an error.
std::optional<std::vector<std::string>> Elements(const tf::List& list, const tf::Path& path, tf::Diagnostics& diags) {
  // Null has to be told apart from empty: null gives no vector and no error, while an empty list
  // goes on to the last line and gives a vector with no elements.
  if (list.IsNull()) return std::nullopt;
  // One unknown element rejects the whole list. The result is then the same nullopt as for a null
  // list, so only the added error tells the two cases apart.
  if (list.ToValue().ContainsUnknown()) {
    diags.AddAttributeError(path, "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: " +
                                path.String() + "\nTarget Type: []string");
    return std::nullopt;
  }
  return list.Strings();
}

// Only null becomes "no value". A string set to "" comes back as a present, empty string.
std::optional<std::string> Text(const tf::String& s) {
  if (s.IsNull()) return std::nullopt;
  return s.ValueString();
}

// Tests for null, not for zero, so a configured 0 is kept as a value.
std::optional<int64_t> Number(const tf::Int64& n) {
  if (n.IsNull()) return std::nullopt;
  return n.ValueInt64();
}

}  // namespace

// ---- Field tables ---------------------------------------------------------

const tf::FieldTable<CertificateInfoModel>& CertificateInfoFields() {
  // Ties each attribute name to the struct member it is read into. The names must match the
  // schema's spelling exactly; the member names are free to differ, as with "gid" and GID.
  static const tf::FieldTable<CertificateInfoModel> t = {
      tf::Field("type", &CertificateInfoModel::Type),         tf::Field("crt_file", &CertificateInfoModel::CrtFile),
      tf::Field("key_file", &CertificateInfoModel::KeyFile),  tf::Field("root_file", &CertificateInfoModel::RootFile),
      tf::Field("duration", &CertificateInfoModel::Duration), tf::Field("gid", &CertificateInfoModel::GID),
      tf::Field("uid", &CertificateInfoModel::UID),           tf::Field("mode", &CertificateInfoModel::Mode),
  };
  return t;
}

const tf::FieldTable<KeyInfoModel>& KeyInfoFields() {
  static const tf::FieldTable<KeyInfoModel> t = {
      tf::Field("format", &KeyInfoModel::Format),
      tf::Field("pub_file", &KeyInfoModel::PubFile),
      tf::Field("type", &KeyInfoModel::Type),
      tf::Field("protection", &KeyInfoModel::Protection),
  };
  return t;
}

const tf::FieldTable<ReloadInfoModel>& ReloadInfoFields() {
  static const tf::FieldTable<ReloadInfoModel> t = {
      tf::Field("method", &ReloadInfoModel::Method),
      tf::Field("pid_file", &ReloadInfoModel::PIDFile),
      tf::Field("signal", &ReloadInfoModel::Signal),
      tf::Field("unit_name", &ReloadInfoModel::UnitName),
  };
  return t;
}

const tf::FieldTable<HookModel>& HookFields() {
  static const tf::FieldTable<HookModel> t = {
      tf::Field("shell", &HookModel::Shell),
      tf::Field("before", &HookModel::Before),
      tf::Field("after", &HookModel::After),
      tf::Field("on_error", &HookModel::OnError),
  };
  return t;
}

const tf::FieldTable<HooksModel>& HooksFields() {
  // The members stay tf::Object here instead of becoming HookModel, so reading "hooks" does not
  // yet look inside a hook; HookToAPI does that for each one under its own path.
  static const tf::FieldTable<HooksModel> t = {
      tf::Field("sign", &HooksModel::Sign),
      tf::Field("renew", &HooksModel::Renew),
  };
  return t;
}

const tf::FieldTable<CertificateField>& CertificateFieldFields() {
  static const tf::FieldTable<CertificateField> t = {
      tf::Field("static", &CertificateField::Static),
      tf::Field("device_metadata", &CertificateField::DeviceMetadata),
  };
  return t;
}

const tf::FieldTable<CertificateFieldList>& CertificateFieldListFields() {
  static const tf::FieldTable<CertificateFieldList> t = {
      tf::Field("static", &CertificateFieldList::Static),
      tf::Field("device_metadata", &CertificateFieldList::DeviceMetadata),
  };
  return t;
}

const tf::FieldTable<CertificateDataModel>& CertificateDataFields() {
  // Each block is kept as a tf::Object, so a null or unknown block can be held and read into its
  // own model later.
  static const tf::FieldTable<CertificateDataModel> t = {
      tf::Field("common_name", &CertificateDataModel::CommonName),
      tf::Field("sans", &CertificateDataModel::SANs),
      tf::Field("organization", &CertificateDataModel::Organization),
      tf::Field("organizational_unit", &CertificateDataModel::OrganizationalUnit),
      tf::Field("locality", &CertificateDataModel::Locality),
      tf::Field("province", &CertificateDataModel::Province),
      tf::Field("street_address", &CertificateDataModel::StreetAddress),
      tf::Field("postal_code", &CertificateDataModel::PostalCode),
      tf::Field("country", &CertificateDataModel::Country),
  };
  return t;
}

// ---- To the API -----------------------------------------------------------

api::EndpointCertificateInfo CertificateInfoModel::ToAPI() const {
  (void)kTypesBuilt;
  api::EndpointCertificateInfo info;
  // Copied without a null test, unlike the optional members below.
  info.Type = Type.ValueString();
  info.CrtFile = Text(CrtFile);
  info.KeyFile = Text(KeyFile);
  info.RootFile = Text(RootFile);
  // IsKnown is false for both null and unknown, which the null test in Text would not cover: a
  // duration still to be computed must stay out of the request.
  if (Duration.IsKnown()) info.Duration = Duration.ValueString();
  // A uid of 0 is sent as 0, and a null uid is left out; the same goes for gid and mode.
  info.Uid = Number(UID);
  info.Gid = Number(GID);
  info.Mode = Number(Mode);
  return info;
}

std::optional<api::EndpointKeyInfo> ToAPI(const std::optional<KeyInfoModel>& model) {
  // No model means no record at all. A model whose members are all null still gives a record, just
  // one with nothing set.
  if (!model) return std::nullopt;
  api::EndpointKeyInfo info;
  info.Format = Text(model->Format);
  info.PubFile = Text(model->PubFile);
  info.Type = Text(model->Type);
  info.Protection = Text(model->Protection);
  return info;
}

std::optional<api::EndpointReloadInfo> ToAPI(const std::optional<ReloadInfoModel>& model) {
  if (!model) return std::nullopt;
  api::EndpointReloadInfo info;
  // The method is a plain member of the record and is filled in every case; the other three are
  // optional and depend on being non-null.
  info.Method = model->Method.ValueString();
  info.PidFile = Text(model->PIDFile);
  info.Signal = Number(model->Signal);
  info.UnitName = Text(model->UnitName);
  return info;
}

namespace {

// The hook record, with element errors reported at `path`.
std::optional<api::EndpointHook> HookRecord(const std::optional<HookModel>& model, const tf::Path& path,
                                            tf::Diagnostics& diags) {
  if (!model) return std::nullopt;
  api::EndpointHook hook;
  hook.Shell = Text(model->Shell);
  // An error in one list does not stop the others, so a single run reports them all. For example,
  // before = null, after = ["a"] and on_error = [] give no value, one element and an empty vector,
  // with no error.
  hook.Before = Elements(model->Before, path.AtName("before"), diags);
  hook.After = Elements(model->After, path.AtName("after"), diags);
  hook.OnError = Elements(model->OnError, path.AtName("on_error"), diags);
  return hook;
}

}  // namespace

std::optional<api::EndpointHook> ToAPI(const std::optional<HookModel>& model, tf::Diagnostics& diags) {
  // With an empty base path, an error names just the member, such as "before", and not the hook it
  // belongs to. Use HookToAPI where the full path matters.
  return HookRecord(model, tf::Path(), diags);
}

std::optional<api::EndpointHook> HookToAPI(const tf::Context& ctx, const tf::Object& hook, const tf::Path& path,
                                           tf::Diagnostics& diags) {
  (void)ctx;
  // A null object, an unknown one and one that fails to read all end as no hook; only the failed
  // read adds an error. The same path serves both steps, so errors from either point into the same
  // hook.
  return HookRecord(ObjectToModel(hook.ToValue(), path, HookFields(), diags), path, diags);
}

std::optional<api::EndpointHooks> ToAPI(const std::optional<HooksModel>& model, const tf::Context& ctx,
                                        tf::Diagnostics& diags) {
  if (!model) return std::nullopt;
  // The base path is fixed, so this conversion fits only the top-level "hooks" attribute. An
  // unknown element in the sign hook's "before" list is reported at hooks, sign, before.
  const tf::Path hooks = tf::Path::Root("hooks");
  api::EndpointHooks out;
  out.Sign = HookToAPI(ctx, model->Sign, hooks.AtName("sign"), diags);
  out.Renew = HookToAPI(ctx, model->Renew, hooks.AtName("renew"), diags);
  return out;
}

std::optional<api::CertificateFieldList> toCertificateFieldList(const tf::Context& ctx,
                                                                const std::optional<CertificateFieldList>& model,
                                                                const tf::Path& path, tf::Diagnostics& diags) {
  (void)ctx;
  if (!model) return std::nullopt;
  api::CertificateFieldList list;
  // Both lists are checked even if the first one fails. The caller passes the block's own path,
  // for example that of "sans", so the error lands on the list inside it.
  list.Static = Elements(model->Static, path.AtName("static"), diags);
  list.DeviceMetadata = Elements(model->DeviceMetadata, path.AtName("device_metadata"), diags);
  return list;
}

// ---- From the API ---------------------------------------------------------

tf::Value HookFromAPI(const tf::Context& ctx, const std::optional<api::EndpointHook>& hook, const tf::Path& path,
                      const tf::AttributeGetter& getter, tf::Diagnostics& diags) {
  // The null still carries the hook's object type. Prior values are not consulted in this case.
  if (!hook) return tf::Value::Null(HookObjectType());
  // The path must be that of this very hook, because the getter looks up the prior value of each
  // member beneath it; the path of the other hook would resolve against the wrong values.
  auto shell = prior::ToOptionalString(ctx, hook->Shell, getter, path.AtName("shell"));
  auto before = prior::ToOptionalList(ctx, hook->Before, getter, path.AtName("before"));
  auto after = prior::ToOptionalList(ctx, hook->After, getter, path.AtName("after"));
  auto on_error = prior::ToOptionalList(ctx, hook->OnError, getter, path.AtName("on_error"));
  // All four conversions have run by now, so their messages appear together in member order. The
  // object below is built even if some of them are errors, which leaves the check to the caller.
  diags.Append(shell.diags);
  diags.Append(before.diags);
  diags.Append(after.diags);
  diags.Append(on_error.diags);
  // These keys must stay the same set as in HookObjectType, with values of the matching kinds.
  return tf::Value::Object(HookObjectType(), {{"shell", shell.value.ToValue()},
                                              {"before", before.value.ToValue()},
                                              {"after", after.value.ToValue()},
                                              {"on_error", on_error.value.ToValue()}});
}

// Takes the getter before the path, the reverse of HookFromAPI. Otherwise it works the same way,
// for the two lists of one certificate block.
tf::Value CertificateFieldListFromAPI(const tf::Context& ctx, const std::optional<api::CertificateFieldList>& list,
                                      const tf::AttributeGetter& getter, const tf::Path& path, tf::Diagnostics& diags) {
  if (!list) return tf::Value::Null(certificateFieldListType());
  auto statics = prior::ToOptionalList(ctx, list->Static, getter, path.AtName("static"));
  auto device_metadata = prior::ToOptionalList(ctx, list->DeviceMetadata, getter, path.AtName("device_metadata"));
  diags.Append(statics.diags);
  diags.Append(device_metadata.diags);
  return tf::Value::Object(certificateFieldListType(),
                           {{"static", statics.value.ToValue()}, {"device_metadata", device_metadata.value.ToValue()}});
}

}  // namespace kestrelon::provider::workload
