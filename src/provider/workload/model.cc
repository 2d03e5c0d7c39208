#include "provider/workload/model.h"

#include <string>
#include <utility>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "base/text.h"
#include "provider/messages/format.h"
#include "provider/prior/equal.h"
#include "provider/prior/optional.h"

namespace kestrelon::provider::workload {

namespace {

const tf::Path kCertificateData = tf::Path::Root("certificate_data");
const tf::Path kCommonName = kCertificateData.AtName("common_name");

// The eight list blocks: attribute, API member, and where each lives in the
// two records.
struct ListBlock {
  const char* attribute;
  tf::Object CertificateDataModel::*model;
  std::optional<api::CertificateFieldList> api::X509Fields::*record;
};
const std::vector<ListBlock>& ListBlocks() {
  static const std::vector<ListBlock>* blocks = new std::vector<ListBlock>{
      {"sans", &CertificateDataModel::SANs, &api::X509Fields::Sans},
      {"organization", &CertificateDataModel::Organization, &api::X509Fields::Organization},
      {"organizational_unit", &CertificateDataModel::OrganizationalUnit, &api::X509Fields::OrganizationalUnit},
      {"locality", &CertificateDataModel::Locality, &api::X509Fields::Locality},
      {"province", &CertificateDataModel::Province, &api::X509Fields::Province},
      {"street_address", &CertificateDataModel::StreetAddress, &api::X509Fields::StreetAddress},
      {"postal_code", &CertificateDataModel::PostalCode, &api::X509Fields::PostalCode},
      {"country", &CertificateDataModel::Country, &api::X509Fields::Country},
  };
  return *blocks;
}

// The API record of "common_name": a non-empty static text, else a
// non-empty device-metadata key, else no value (written as null).
std::optional<api::CertificateField> CommonNameToAPI(const std::optional<CertificateField>& model,
                                                     tf::Diagnostics& diags) {
  api::CertificateField field;
  if (!model) return field;
  if (!model->Static.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldStatic({.Static = model->Static.ValueString()});
    if (!st.ok()) {
      diags.AddError("workload static common name", st.error().message);
      return std::nullopt;
    }
  } else if (!model->DeviceMetadata.ValueString().empty()) {
    base::Status st = field.FromCertificateFieldDeviceMetadata({.DeviceMetadata = model->DeviceMetadata.ValueString()});
    if (!st.ok()) {
      diags.AddError("workload device metadata common name", st.error().message);
      return std::nullopt;
    }
  }
  return field;
}

bool HoldsValue(const std::optional<api::CertificateField>& field) {
  return field && field->raw() && *field->raw() != "null";
}

// "common_name" for a reply. Both variants are read from the one object, so
// the member of the variant the reply does not hold reads as the empty text.
// Without a common name the block is null, unless the prior value is a
// block: then its members go through the prior values as absent ones, so a
// block configured without a value (both null or empty, sent as null)
// reads back as configured.
tf::Value CommonNameFromAPI(const tf::Context& ctx, const std::optional<api::CertificateField>& field,
                            const tf::AttributeGetter& getter, tf::Diagnostics& diags) {
  std::optional<std::string> static_text, device_metadata;
  if (HoldsValue(field)) {
    auto as_static = field->AsCertificateFieldStatic();
    if (!as_static.ok()) {
      diags.AddError("parse static common name", as_static.error().message);
      return tf::Value::Null(certificateFieldType());
    }
    auto as_device_metadata = field->AsCertificateFieldDeviceMetadata();
    if (!as_device_metadata.ok()) {
      diags.AddError("parse device metadata common name", as_device_metadata.error().message);
      return tf::Value::Null(certificateFieldType());
    }
    static_text = as_static.value().Static;
    device_metadata = as_device_metadata.value().DeviceMetadata;
  } else {
    tf::Value prior;
    diags.Append(getter.GetAttributeValue(ctx, kCommonName, &prior));
    if (!prior.IsKnown()) return tf::Value::Null(certificateFieldType());
  }
  auto s = prior::ToOptionalString(ctx, static_text, getter, kCommonName.AtName("static"));
  auto d = prior::ToOptionalString(ctx, device_metadata, getter, kCommonName.AtName("device_metadata"));
  diags.Append(s.diags);
  diags.Append(d.diags);
  return tf::Value::Object(certificateFieldType(),
                           {{"static", s.value.ToValue()}, {"device_metadata", d.value.ToValue()}});
}

}  // namespace

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("id", &Model::ID),
      tf::Field("workload_type", &Model::WorkloadType),
      tf::Field("display_name", &Model::DisplayName),
      tf::Field("slug", &Model::Slug),
      tf::Field("device_collection_slug", &Model::DeviceCollectionSlug),
      tf::Nested("certificate_info", &Model::CertificateInfo, CertificateInfoFields()),
      tf::Nested("key_info", &Model::KeyInfo, KeyInfoFields()),
      tf::Field("reload_info", &Model::ReloadInfo),
      tf::Field("hooks", &Model::Hooks),
      tf::Field("admin_emails", &Model::AdminEmails),
      tf::Field("certificate_data", &Model::CertificateData),
  };
  return t;
}

std::optional<api::Workload> toAPI(const tf::Context& ctx, const Model& model, tf::Diagnostics& diags) {
  tf::Diagnostics local;
  api::Workload w;

  auto hooks = ObjectToModel(model.Hooks.ToValue(), tf::Path::Root("hooks"), HooksFields(), local);
  w.Hooks = ToAPI(hooks, ctx, local);
  auto reload_info =
      ObjectToModel(model.ReloadInfo.ToValue(), tf::Path::Root("reload_info"), ReloadInfoFields(), local);

  if (model.AdminEmails.IsUnknown()) {
    local.AddAttributeError(tf::Path::Root("admin_emails"), "Value Conversion Error",
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: admin_emails\nTarget Type: []string");
  } else {
    w.AdminEmails = model.AdminEmails.Strings();
  }

  if (model.CertificateInfo) {
    w.CertificateInfo = model.CertificateInfo->ToAPI();
  } else {
    local.AddAttributeError(tf::Path::Root("certificate_info"), "Missing certificate_info",
                            "The workload has no certificate_info; it is required.");
  }
  w.DisplayName = model.DisplayName.ValueString();
  w.WorkloadType = model.WorkloadType.ValueString();
  w.Slug = model.Slug.ValueString();
  w.KeyInfo = ToAPI(model.KeyInfo);
  w.ReloadInfo = ToAPI(reload_info);

  auto data = ObjectToModel(model.CertificateData.ToValue(), kCertificateData, CertificateDataFields(), local);
  if (!data) {
    if (!local.HasError()) {
      local.AddAttributeError(kCertificateData, "Missing certificate_data",
                              "The workload has no certificate_data; it is required.");
    }
    diags.Append(local);
    return std::nullopt;
  }
  auto common_name = ObjectToModel(data->CommonName.ToValue(), kCommonName, CertificateFieldFields(), local);

  api::X509Fields fields;
  fields.CommonName = CommonNameToAPI(common_name, local);
  if (!fields.CommonName) {
    diags.Append(local);
    return std::nullopt;
  }
  for (const ListBlock& block : ListBlocks()) {
    const tf::Path path = kCertificateData.AtName(block.attribute);
    auto list = ObjectToModel(((*data).*block.model).ToValue(), path, CertificateFieldListFields(), local);
    fields.*block.record = toCertificateFieldList(ctx, list, path, local);
  }
  base::Status st = w.FromX509Fields(fields);
  if (!st.ok()) local.AddError("workload certificate data", st.error().message);

  diags.Append(local);
  if (local.HasError()) return std::nullopt;
  return w;
}

std::optional<Model> fromAPI(const tf::Context& ctx, const api::Workload& reply, const tf::AttributeGetter& getter,
                             tf::Diagnostics& diags) {
  tf::Diagnostics local;
  Model m;

  // 1. Certificate info: the resource always sends it, so a reply without
  // it is not a workload as configured; nothing is made up in its place.
  if (!reply.CertificateInfo) {
    local.AddError("parse workload response",
                   messages::Sprintf("The reply for workload %q holds no \"certificateInfo\".", reply.Slug));
  } else {
    const api::EndpointCertificateInfo& ci = *reply.CertificateInfo;
    const tf::Path at = tf::Path::Root("certificate_info");
    auto duration = prior::ToEqualString(ctx, ci.Duration, getter, at.AtName("duration"), prior::IsDurationEqual);
    // A create reply without a duration: null, not the plan's unknown, which
    // would leave the new workload tainted.
    if (duration.value.IsUnknown()) duration.value = tf::String::Null();
    auto crt_file = prior::ToOptionalString(ctx, ci.CrtFile, getter, at.AtName("crt_file"));
    auto key_file = prior::ToOptionalString(ctx, ci.KeyFile, getter, at.AtName("key_file"));
    auto root_file = prior::ToOptionalString(ctx, ci.RootFile, getter, at.AtName("root_file"));
    auto uid = prior::ToOptionalInt(ctx, ci.Uid, getter, at.AtName("uid"));
    auto gid = prior::ToOptionalInt(ctx, ci.Gid, getter, at.AtName("gid"));
    auto mode = prior::ToOptionalInt(ctx, ci.Mode, getter, at.AtName("mode"));
    for (const auto* d :
         {&duration.diags, &crt_file.diags, &key_file.diags, &root_file.diags, &uid.diags, &gid.diags, &mode.diags}) {
      local.Append(*d);
    }
    m.CertificateInfo = CertificateInfoModel{.Type = tf::String::Of(ci.Type),
                                             .CrtFile = crt_file.value,
                                             .KeyFile = key_file.value,
                                             .RootFile = root_file.value,
                                             .Duration = duration.value,
                                             .GID = gid.value,
                                             .UID = uid.value,
                                             .Mode = mode.value};
  }

  // 2. Identity and names.
  m.ID = tf::String::Of(reply.Slug);
  m.Slug = tf::String::Of(reply.Slug);
  m.WorkloadType = tf::String::Of(reply.WorkloadType);
  m.DisplayName = tf::String::Of(reply.DisplayName);

  // 3. Hooks.
  if (reply.Hooks) {
    const tf::Path at = tf::Path::Root("hooks");
    tf::Value sign = HookFromAPI(ctx, reply.Hooks->Sign, at.AtName("sign"), getter, local);
    tf::Value renew = HookFromAPI(ctx, reply.Hooks->Renew, at.AtName("renew"), getter, local);
    m.Hooks = tf::Object(tf::Value::Object(HooksObjectType(), {{"sign", sign}, {"renew", renew}}));
  } else {
    m.Hooks = tf::Object(tf::Value::Null(HooksObjectType()));
  }

  // 4. Key info.
  if (reply.KeyInfo) {
    const tf::Path at = tf::Path::Root("key_info");
    auto format = prior::ToOptionalString(ctx, reply.KeyInfo->Format, getter, at.AtName("format"));
    auto pub_file = prior::ToOptionalString(ctx, reply.KeyInfo->PubFile, getter, at.AtName("pub_file"));
    auto type = prior::ToOptionalString(ctx, reply.KeyInfo->Type, getter, at.AtName("type"));
    auto protection = prior::ToOptionalString(ctx, reply.KeyInfo->Protection, getter, at.AtName("protection"));
    for (const auto* d : {&format.diags, &pub_file.diags, &type.diags, &protection.diags}) local.Append(*d);
    m.KeyInfo = KeyInfoModel{
        .Format = format.value, .PubFile = pub_file.value, .Type = type.value, .Protection = protection.value};
  }

  // 5. Reload info.
  if (reply.ReloadInfo) {
    const tf::Path at = tf::Path::Root("reload_info");
    auto pid_file = prior::ToOptionalString(ctx, reply.ReloadInfo->PidFile, getter, at.AtName("pid_file"));
    auto signal = prior::ToOptionalInt(ctx, reply.ReloadInfo->Signal, getter, at.AtName("signal"));
    auto unit_name = prior::ToOptionalString(ctx, reply.ReloadInfo->UnitName, getter, at.AtName("unit_name"));
    for (const auto* d : {&pid_file.diags, &signal.diags, &unit_name.diags}) local.Append(*d);
    m.ReloadInfo =
        tf::Object(tf::Value::Object(ReloadInfoType(), {{"method", tf::Value::String(reply.ReloadInfo->Method)},
                                                        {"pid_file", pid_file.value.ToValue()},
                                                        {"signal", signal.value.ToValue()},
                                                        {"unit_name", unit_name.value.ToValue()}}));
  } else {
    m.ReloadInfo = tf::Object(tf::Value::Null(ReloadInfoType()));
  }

  // 6. Certificate data, from the members of the one-of value.
  auto fields = reply.AsX509Fields();
  if (!fields.ok()) {
    local.AddError("parse workload response", fields.error().message);
    diags.Append(local);
    return std::nullopt;
  }
  std::map<std::string, tf::Value> data;
  data["common_name"] = CommonNameFromAPI(ctx, fields.value().CommonName, getter, local);
  if (local.HasError()) {
    diags.Append(local);
    return std::nullopt;
  }
  for (const ListBlock& block : ListBlocks()) {
    data[block.attribute] = CertificateFieldListFromAPI(ctx, fields.value().*block.record, getter,
                                                        kCertificateData.AtName(block.attribute), local);
  }
  m.CertificateData = tf::Object(tf::Value::Object(certificateDataType(), std::move(data)));

  // 7. "device_collection_slug" and "admin_emails" are the caller's.
  m.DeviceCollectionSlug = tf::String::Null();
  m.AdminEmails = tf::Set::Null();

  diags.Append(local);
  if (local.HasError()) return std::nullopt;
  return m;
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
