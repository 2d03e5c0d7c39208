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

namespace {

tf::Type StringList() { return tf::Type::List(tf::Type::String()); }

}  // namespace

// ---- Object types ---------------------------------------------------------

const tf::Type& CertificateFieldType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", tf::Type::String()},
      {"device_metadata", tf::Type::String()},
  }));
  return *t;
}

const tf::Type& CertificateFieldListType() {
  static const tf::Type* t = new tf::Type(tf::Type::Object({
      {"static", StringList()},
      {"device_metadata", StringList()},
  }));
  return *t;
}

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

const tf::Type& HooksObjectType() {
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
  CertificateDataType();
  HooksObjectType();
  ReloadInfoType();
  return true;
}();

}  // namespace

// ---- Field tables ---------------------------------------------------------

const tf::FieldTable<CertificateInfoModel>& CertificateInfoFields() {
  using C = CertificateInfoModel;
  static const tf::FieldTable<C> kFields = {
      tf::Field("type", &C::type),         tf::Field("crt_file", &C::crt_file),
      tf::Field("key_file", &C::key_file), tf::Field("root_file", &C::root_file),
      tf::Field("duration", &C::duration), tf::Field("gid", &C::gid),
      tf::Field("uid", &C::uid),           tf::Field("mode", &C::mode),
  };
  return kFields;
}

const tf::FieldTable<KeyInfoModel>& KeyInfoFields() {
  static const tf::FieldTable<KeyInfoModel> kFields = {
      tf::Field("format", &KeyInfoModel::format),
      tf::Field("pub_file", &KeyInfoModel::pub_file),
      tf::Field("type", &KeyInfoModel::type),
      tf::Field("protection", &KeyInfoModel::protection),
  };
  return kFields;
}

const tf::FieldTable<ReloadInfoModel>& ReloadInfoFields() {
  static const tf::FieldTable<ReloadInfoModel> kFields = {
      tf::Field("method", &ReloadInfoModel::method),
      tf::Field("pid_file", &ReloadInfoModel::pid_file),
      tf::Field("signal", &ReloadInfoModel::signal),
      tf::Field("unit_name", &ReloadInfoModel::unit_name),
  };
  return kFields;
}

const tf::FieldTable<HookModel>& HookFields() {
  static const tf::FieldTable<HookModel> kFields = {
      tf::Field("shell", &HookModel::shell),
      tf::Field("before", &HookModel::before),
      tf::Field("after", &HookModel::after),
      tf::Field("on_error", &HookModel::on_error),
  };
  return kFields;
}

const tf::FieldTable<HooksModel>& HooksFields() {
  static const tf::FieldTable<HooksModel> kFields = {
      tf::Field("sign", &HooksModel::sign),
      tf::Field("renew", &HooksModel::renew),
  };
  return kFields;
}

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

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> kFields = {
      tf::Field("id", &Model::id),
      tf::Field("workload_type", &Model::workload_type),
      tf::Field("display_name", &Model::display_name),
      tf::Field("slug", &Model::slug),
      tf::Field("device_collection_slug", &Model::device_collection_slug),
      tf::Nested("certificate_info", &Model::certificate_info, CertificateInfoFields()),
      tf::Nested("key_info", &Model::key_info, KeyInfoFields()),
      tf::Field("reload_info", &Model::reload_info),
      tf::Field("hooks", &Model::hooks),
      tf::Field("admin_emails", &Model::admin_emails),
      tf::Field("certificate_data", &Model::certificate_data),
  };
  return kFields;
}

namespace {

using attributes::KeepEmpty;

const tf::Path kCertificateData = tf::Path::Root("certificate_data");
const tf::Path kCommonName = kCertificateData.AtName("common_name");
const tf::Path kHooks = tf::Path::Root("hooks");

// The eight list blocks: attribute, and where each lives in the two records.
struct ListBlock {
  const char* attribute;
  tf::Object CertificateDataModel::*model;
  std::optional<api::CertificateFieldList> api::X509Fields::*record;
};
const std::vector<ListBlock>& ListBlocks() {
  using D = CertificateDataModel;
  using X = api::X509Fields;
  static const std::vector<ListBlock>* blocks = new std::vector<ListBlock>{
      {"sans", &D::sans, &X::Sans},
      {"organization", &D::organization, &X::Organization},
      {"organizational_unit", &D::organizational_unit, &X::OrganizationalUnit},
      {"locality", &D::locality, &X::Locality},
      {"province", &D::province, &X::Province},
      {"street_address", &D::street_address, &X::StreetAddress},
      {"postal_code", &D::postal_code, &X::PostalCode},
      {"country", &D::country, &X::Country},
  };
  return *blocks;
}

// ---- To the API -----------------------------------------------------------

// The texts of a list, or nothing for a null one; an unknown list (or an
// unknown element) cannot be sent and is an error.
std::optional<std::vector<std::string>> Elements(const tf::List& list, const tf::Path& path, tf::Diagnostics& diags) {
  if (list.IsNull()) return std::nullopt;
  if (list.ToValue().ContainsUnknown()) {
    diags.AddAttributeError(path, "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: " +
                                path.String() + "\nTarget Type: []string");
    return std::nullopt;
  }
  return list.Strings();
}

std::optional<std::string> Text(const tf::String& s) {
  if (s.IsNull()) return std::nullopt;
  return s.ValueString();
}

std::optional<int64_t> Number(const tf::Int64& n) {
  if (n.IsNull()) return std::nullopt;
  return n.ValueInt64();
}

// "duration" is left out while null or unknown (the platform then picks
// one); the other optional members are left out while null.
api::EndpointCertificateInfo CertificateInfoToApi(const CertificateInfoModel& m) {
  (void)kTypesBuilt;
  api::EndpointCertificateInfo info;
  info.Type = m.type.ValueString();
  info.CrtFile = Text(m.crt_file);
  info.KeyFile = Text(m.key_file);
  info.RootFile = Text(m.root_file);
  if (m.duration.IsKnown()) info.Duration = m.duration.ValueString();
  info.Uid = Number(m.uid);
  info.Gid = Number(m.gid);
  info.Mode = Number(m.mode);
  return info;
}

std::optional<api::EndpointKeyInfo> KeyInfoToApi(const std::optional<KeyInfoModel>& m) {
  if (!m) return std::nullopt;
  api::EndpointKeyInfo info;
  info.Format = Text(m->format);
  info.PubFile = Text(m->pub_file);
  info.Type = Text(m->type);
  info.Protection = Text(m->protection);
  return info;
}

std::optional<api::EndpointReloadInfo> ReloadInfoToApi(const std::optional<ReloadInfoModel>& m) {
  if (!m) return std::nullopt;
  api::EndpointReloadInfo info;
  info.Method = m->method.ValueString();
  info.PidFile = Text(m->pid_file);
  info.Signal = Number(m->signal);
  info.UnitName = Text(m->unit_name);
  return info;
}

// A hook object ("hooks.sign", "hooks.renew") as the API record, with
// element errors reported at `path`.
std::optional<api::EndpointHook> HookToApi(const tf::Object& object, const tf::Path& path, tf::Diagnostics& diags) {
  std::optional<HookModel> m = ObjectToModel(object.ToValue(), path, HookFields(), diags);
  if (!m) return std::nullopt;
  api::EndpointHook hook;
  hook.Shell = Text(m->shell);
  hook.Before = Elements(m->before, path.AtName("before"), diags);
  hook.After = Elements(m->after, path.AtName("after"), diags);
  hook.OnError = Elements(m->on_error, path.AtName("on_error"), diags);
  return hook;
}

std::optional<api::EndpointHooks> HooksToApi(const std::optional<HooksModel>& m, tf::Diagnostics& diags) {
  if (!m) return std::nullopt;
  api::EndpointHooks out;
  out.Sign = HookToApi(m->sign, kHooks.AtName("sign"), diags);
  out.Renew = HookToApi(m->renew, kHooks.AtName("renew"), diags);
  return out;
}

// A list block as the API record: no model gives none; a null list leaves
// its member out.
std::optional<api::CertificateFieldList> CertificateFieldListToApi(const std::optional<CertificateFieldList>& m,
                                                                   const tf::Path& path, tf::Diagnostics& diags) {
  if (!m) return std::nullopt;
  api::CertificateFieldList list;
  list.Static = Elements(m->static_texts, path.AtName("static"), diags);
  list.DeviceMetadata = Elements(m->device_metadata, path.AtName("device_metadata"), diags);
  return list;
}

// The API record of "common_name": a non-empty static text, else a
// non-empty device-metadata key, else no value (written as null).
std::optional<api::CertificateField> CommonNameToApi(const std::optional<CertificateField>& m, tf::Diagnostics& diags) {
  api::CertificateField field;
  if (!m) return field;
  if (!m->static_text.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldStatic({.Static = m->static_text.ValueString()});
    if (!st.ok()) {
      diags.AddError("workload static common name", st.error().message);
      return std::nullopt;
    }
  } else if (!m->device_metadata.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldDeviceMetadata({.DeviceMetadata = m->device_metadata.ValueString()});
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
  std::optional<N> m = ObjectToModel(object.ToValue(), path, fields, diags);
  return m ? std::move(*m) : N{};
}

// A text with several spellings of one meaning: the prior spelling stays
// where both sides are empty or `equal` holds; an absent reply gives null.
tf::String KeepEqual(const std::optional<std::string>& remote, const tf::String& prior,
                     bool (*equal)(std::string_view, std::string_view)) {
  if ((!remote || remote->empty()) && prior.ValueString().empty()) return prior;
  if (!remote) return tf::String::Null();
  if (equal(*remote, prior.ValueString())) return prior;
  return tf::String::Of(*remote);
}

tf::Value HookFromApi(const std::optional<api::EndpointHook>& hook, const HookModel& prior) {
  if (!hook) return tf::Value::Null(HookObjectType());
  return tf::Value::Object(HookObjectType(), {{"shell", KeepEmpty(hook->Shell, prior.shell).ToValue()},
                                              {"before", KeepEmpty(hook->Before, prior.before).ToValue()},
                                              {"after", KeepEmpty(hook->After, prior.after).ToValue()},
                                              {"on_error", KeepEmpty(hook->OnError, prior.on_error).ToValue()}});
}

tf::Value CertificateFieldListFromApi(const std::optional<api::CertificateFieldList>& list,
                                      const CertificateFieldList& prior) {
  if (!list) return tf::Value::Null(CertificateFieldListType());
  return tf::Value::Object(CertificateFieldListType(),
                           {{"static", KeepEmpty(list->Static, prior.static_texts).ToValue()},
                            {"device_metadata", KeepEmpty(list->DeviceMetadata, prior.device_metadata).ToValue()}});
}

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
  std::optional<std::string> static_text, device_metadata;
  if (HoldsValue(field)) {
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
    static_text = as_static.value().Static;
    device_metadata = as_device_metadata.value().DeviceMetadata;
  } else if (!prior_object.ToValue().IsKnown()) {
    return tf::Value::Null(CertificateFieldType());
  }
  const CertificateField prior = PriorOf(prior_object, kCommonName, CertificateFieldFields(), diags);
  return tf::Value::Object(CertificateFieldType(),
                           {{"static", KeepEmpty(static_text, prior.static_text).ToValue()},
                            {"device_metadata", KeepEmpty(device_metadata, prior.device_metadata).ToValue()}});
}

}  // namespace

attributes::Converted<api::Workload> ToApi(const Model& model) {
  attributes::Converted<api::Workload> out;
  tf::Diagnostics& diags = out.diags;
  api::Workload& w = out.value;

  w.Hooks = HooksToApi(ObjectToModel(model.hooks.ToValue(), kHooks, HooksFields(), diags), diags);
  auto reload_info =
      ObjectToModel(model.reload_info.ToValue(), tf::Path::Root("reload_info"), ReloadInfoFields(), diags);

  if (model.admin_emails.IsUnknown()) {
    diags.AddAttributeError(tf::Path::Root("admin_emails"), "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: admin_emails\nTarget Type: []string");
  } else {
    w.AdminEmails = model.admin_emails.Strings();
  }

  if (model.certificate_info) {
    w.CertificateInfo = CertificateInfoToApi(*model.certificate_info);
  } else {
    diags.AddAttributeError(tf::Path::Root("certificate_info"), "Missing certificate_info",
                            "The workload has no certificate_info; it is required.");
  }
  w.DisplayName = model.display_name.ValueString();
  w.WorkloadType = model.workload_type.ValueString();
  w.Slug = model.slug.ValueString();
  w.KeyInfo = KeyInfoToApi(model.key_info);
  w.ReloadInfo = ReloadInfoToApi(reload_info);

  auto data = ObjectToModel(model.certificate_data.ToValue(), kCertificateData, CertificateDataFields(), diags);
  if (!data) {
    if (!diags.HasError()) {
      diags.AddAttributeError(kCertificateData, "Missing certificate_data",
                              "The workload has no certificate_data; it is required.");
    }
    return out;
  }
  auto common_name = ObjectToModel(data->common_name.ToValue(), kCommonName, CertificateFieldFields(), diags);

  api::X509Fields fields;
  fields.CommonName = CommonNameToApi(common_name, diags);
  if (!fields.CommonName) return out;
  for (const ListBlock& block : ListBlocks()) {
    const tf::Path path = kCertificateData.AtName(block.attribute);
    auto list = ObjectToModel(((*data).*block.model).ToValue(), path, CertificateFieldListFields(), diags);
    fields.*block.record = CertificateFieldListToApi(list, path, diags);
  }
  base::Status st = w.FromX509Fields(fields);
  if (!st.ok()) diags.AddError("workload certificate data", st.error().message);
  return out;
}

attributes::Converted<Model> FromApi(const api::Workload& reply, const Model& prior) {
  attributes::Converted<Model> out;
  tf::Diagnostics& diags = out.diags;
  Model& m = out.value;

  // 1. Certificate info: the resource always sends it, so a reply without
  // it is not a workload as configured; nothing is made up in its place.
  if (!reply.CertificateInfo) {
    diags.AddError("parse workload response",
                   messages::Sprintf("The reply for workload %q holds no \"certificateInfo\".", reply.Slug));
  } else {
    const api::EndpointCertificateInfo& ci = *reply.CertificateInfo;
    const CertificateInfoModel before = prior.certificate_info.value_or(CertificateInfoModel{});
    tf::String duration = KeepEqual(ci.Duration, before.duration, prior::IsDurationEqual);
    // A create reply without a duration: null, not the plan's unknown, which
    // would leave the new workload tainted.
    if (duration.IsUnknown()) duration = tf::String::Null();
    m.certificate_info = CertificateInfoModel{.type = tf::String::Of(ci.Type),
                                              .crt_file = KeepEmpty(ci.CrtFile, before.crt_file),
                                              .key_file = KeepEmpty(ci.KeyFile, before.key_file),
                                              .root_file = KeepEmpty(ci.RootFile, before.root_file),
                                              .duration = duration,
                                              .gid = KeepEmpty(ci.Gid, before.gid),
                                              .uid = KeepEmpty(ci.Uid, before.uid),
                                              .mode = KeepEmpty(ci.Mode, before.mode)};
  }

  // 2. Identity and names.
  m.id = tf::String::Of(reply.Slug);
  m.slug = tf::String::Of(reply.Slug);
  m.workload_type = tf::String::Of(reply.WorkloadType);
  m.display_name = tf::String::Of(reply.DisplayName);

  // 3. Hooks.
  if (reply.Hooks) {
    const HooksModel hooks = PriorOf(prior.hooks, kHooks, HooksFields(), diags);
    tf::Value sign = HookFromApi(reply.Hooks->Sign, PriorOf(hooks.sign, kHooks.AtName("sign"), HookFields(), diags));
    tf::Value renew =
        HookFromApi(reply.Hooks->Renew, PriorOf(hooks.renew, kHooks.AtName("renew"), HookFields(), diags));
    m.hooks = tf::Object(tf::Value::Object(HooksObjectType(), {{"sign", sign}, {"renew", renew}}));
  } else {
    m.hooks = tf::Object(tf::Value::Null(HooksObjectType()));
  }

  // 4. Key info.
  if (reply.KeyInfo) {
    const api::EndpointKeyInfo& k = *reply.KeyInfo;
    const KeyInfoModel before = prior.key_info.value_or(KeyInfoModel{});
    m.key_info = KeyInfoModel{.format = KeepEmpty(k.Format, before.format),
                              .pub_file = KeepEmpty(k.PubFile, before.pub_file),
                              .type = KeepEmpty(k.Type, before.type),
                              .protection = KeepEmpty(k.Protection, before.protection)};
  }

  // 5. Reload info.
  if (reply.ReloadInfo) {
    const api::EndpointReloadInfo& r = *reply.ReloadInfo;
    const ReloadInfoModel before = PriorOf(prior.reload_info, tf::Path::Root("reload_info"), ReloadInfoFields(), diags);
    m.reload_info = tf::Object(
        tf::Value::Object(ReloadInfoType(), {{"method", tf::Value::String(r.Method)},
                                             {"pid_file", KeepEmpty(r.PidFile, before.pid_file).ToValue()},
                                             {"signal", KeepEmpty(r.Signal, before.signal).ToValue()},
                                             {"unit_name", KeepEmpty(r.UnitName, before.unit_name).ToValue()}}));
  } else {
    m.reload_info = tf::Object(tf::Value::Null(ReloadInfoType()));
  }

  // 6. Certificate data, from the members of the one-of value.
  auto fields = reply.AsX509Fields();
  if (!fields.ok()) {
    diags.AddError("parse workload response", fields.error().message);
    return out;
  }
  const CertificateDataModel before = PriorOf(prior.certificate_data, kCertificateData, CertificateDataFields(), diags);
  std::map<std::string, tf::Value> data;
  data["common_name"] = CommonNameFromApi(fields.value().CommonName, before.common_name, diags);
  if (diags.HasError()) return out;
  for (const ListBlock& block : ListBlocks()) {
    const tf::Path path = kCertificateData.AtName(block.attribute);
    data[block.attribute] = CertificateFieldListFromApi(
        fields.value().*block.record, PriorOf(before.*block.model, path, CertificateFieldListFields(), diags));
  }
  m.certificate_data = tf::Object(tf::Value::Object(CertificateDataType(), std::move(data)));

  // 7. What the platform does not return.
  m.device_collection_slug = prior.device_collection_slug;
  m.admin_emails = prior.admin_emails;
  return out;
}

void ValidateCommonName(const tf::Context& ctx, const tf::AttributeGetter& config, tf::Diagnostics& diags) {
  tf::Value common_name;
  if (config.GetAttributeValue(ctx, kCommonName, &common_name).HasError() || !common_name.IsKnown()) return;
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

const std::vector<std::string_view>& KeyTypes() {
  static const std::vector<std::string_view> kTypes = {
      api::EndpointKeyInfoTypeDEFAULT,   api::EndpointKeyInfoTypeECDSAP256, api::EndpointKeyInfoTypeECDSAP384,
      api::EndpointKeyInfoTypeECDSAP521, api::EndpointKeyInfoTypeRSA2048,   api::EndpointKeyInfoTypeRSA3072,
      api::EndpointKeyInfoTypeRSA4096,   api::EndpointKeyInfoTypeED25519,
  };
  return kTypes;
}

tf::Diagnostics CheckKeyType(const tf::String& type) {
  tf::Diagnostics diags;
  if (!type.IsKnown()) return diags;
  std::string known;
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
