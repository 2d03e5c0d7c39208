#include "provider/device_collection/model.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "provider/messages/format.h"
#include "provider/prior/optional.h"

namespace kestrelon::provider::device_collection {

namespace {

const tf::FieldTable<AWSDevice>& AWSFields() {
  static const tf::FieldTable<AWSDevice> t = {
      tf::Field("accounts", &AWSDevice::Accounts),
      tf::Field("disable_custom_sans", &AWSDevice::DisableCustomSANs),
  };
  return t;
}

const tf::FieldTable<GCPDevice>& GCPFields() {
  static const tf::FieldTable<GCPDevice> t = {
      tf::Field("service_accounts", &GCPDevice::ServiceAccounts),
      tf::Field("project_ids", &GCPDevice::ProjectIDs),
      tf::Field("disable_custom_sans", &GCPDevice::DisableCustomSANs),
  };
  return t;
}

const tf::FieldTable<AzureDevice>& AzureFields() {
  static const tf::FieldTable<AzureDevice> t = {
      tf::Field("tenant_id", &AzureDevice::TenantID),
      tf::Field("resource_groups", &AzureDevice::ResourceGroups),
      tf::Field("disable_custom_sans", &AzureDevice::DisableCustomSANs),
      tf::Field("audience", &AzureDevice::Audience),
  };
  return t;
}

const tf::FieldTable<TPMDevice>& TPMFields() {
  static const tf::FieldTable<TPMDevice> t = {
      tf::Field("attestor_intermediates", &TPMDevice::AttestorIntermediates),
      tf::Field("attestor_roots", &TPMDevice::AttestorRoots),
      tf::Field("force_cn", &TPMDevice::ForceCN),
      tf::Field("require_eab", &TPMDevice::RequireEAB),
  };
  return t;
}

// The elements of a set as texts. An unknown set or element cannot be sent,
// as the framework's element conversion refuses it.
std::vector<std::string> Texts(const tf::Set& set, const tf::Path& path, tf::Diagnostics& diags) {
  bool unknown = set.IsUnknown();
  for (const auto& e : set.Elements()) unknown = unknown || !e.IsKnown();
  if (unknown) {
    diags.AddAttributeError(path, "Value Conversion Error",
                            "An unexpected error was encountered trying to build a value. This is always an error in "
                            "the provider. Please report the following to the provider developer:\n\n"
                            "Received unknown value, however the target type cannot handle unknown values.\n\n"
                            "Path: " +
                                path.String() + "\nTarget Type: std::vector<std::string>\nSuggested Type: tf::Set");
    return {};
  }
  return set.Strings();
}

// Absent for a null set, else its elements.
std::optional<std::vector<std::string>> OptionalTexts(const tf::Set& set, const tf::Path& path,
                                                      tf::Diagnostics& diags) {
  if (set.IsNull()) return std::nullopt;
  return Texts(set, path, diags);
}

std::optional<bool> OptionalBool(const tf::Bool& b) {
  if (b.IsNull()) return std::nullopt;
  return b.ValueBool();
}

std::optional<std::string> OptionalString(const tf::String& s) {
  if (s.IsNull()) return std::nullopt;
  return s.ValueString();
}

tf::Path At(const char* block, const char* attribute) { return tf::Path::Root(block).AtName(attribute); }

// Builds the configuration one-of from a variant; an encoding failure is an
// error named after the variant.
template <class V>
bool HoldConfiguration(const V& variant, base::Status (api::DeviceCollection_DeviceTypeConfiguration::*from)(const V&),
                       const char* summary, api::DeviceCollection_DeviceTypeConfiguration* out,
                       tf::Diagnostics& diags) {
  base::Status st = (out->*from)(variant);
  if (!st.ok()) {
    diags.AddError(summary, st.error().message);
    return false;
  }
  return true;
}

}  // namespace

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("slug", &Model::Slug),
      tf::Field("display_name", &Model::DisplayName),
      tf::Field("admin_emails", &Model::AdminEmails),
      tf::Field("device_type", &Model::DeviceType),
      tf::Nested("aws_vm", &Model::AWSDevice, AWSFields()),
      tf::Nested("gcp_vm", &Model::GCPDevice, GCPFields()),
      tf::Nested("azure_vm", &Model::AzureDevice, AzureFields()),
      tf::Nested("tpm", &Model::TPMDevice, TPMFields()),
      tf::Field("id", &Model::ID),
  };
  return t;
}

const char* BlockFor(std::string_view device_type) {
  if (device_type == api::DeviceCollectionDeviceTypeAwsVm) return "aws_vm";
  if (device_type == api::DeviceCollectionDeviceTypeGcpVm) return "gcp_vm";
  if (device_type == api::DeviceCollectionDeviceTypeAzureVm) return "azure_vm";
  if (device_type == api::DeviceCollectionDeviceTypeTpm) return "tpm";
  return nullptr;
}

tf::Diagnostics CheckDeviceType(std::string_view type, const std::function<bool(const char*)>& written) {
  struct Need {
    std::string_view type;
    const char* block;
    const char* summary;
    const char* detail;
  };
  static const Need kNeeds[] = {
      {api::DeviceCollectionDeviceTypeAwsVm, "aws_vm", "AWS Device", "aws_vm is required with device type aws-vm"},
      {api::DeviceCollectionDeviceTypeGcpVm, "gcp_vm", "GCP Device", "gcp_vm is required with device type gcp-vm"},
      {api::DeviceCollectionDeviceTypeAzureVm, "azure_vm", "Azure Device",
       "azure_vm is required with device type azure-vm"},
      {api::DeviceCollectionDeviceTypeTpm, "tpm", "TPM Device", "tpm block is required with device type tpm"},
  };
  tf::Diagnostics diags;
  const tf::Path at = tf::Path::Root("device_type");
  std::string known;
  for (const auto& n : kNeeds) {
    known += (known.empty() ? "" : ", ") + base::GoQuote(n.type);
    if (n.type != type) continue;
    if (!written(n.block)) diags.AddAttributeError(at, n.summary, n.detail);
    return diags;
  }
  diags.AddAttributeError(at, "Device Type",
                          messages::Sprintf("Unsupported device collection type %q", std::string(type)) +
                              ". The device type must be one of " + known + ".");
  return diags;
}

tf::Diagnostics toAPI(const tf::Context& ctx, const Model& model, api::DeviceCollection* out) {
  (void)ctx;
  tf::Diagnostics diags;
  api::DeviceCollection body;
  body.AdminEmails = Texts(model.AdminEmails, tf::Path::Root("admin_emails"), diags);
  body.Slug = model.Slug.ValueString();
  body.DisplayName = model.DisplayName.ValueString();
  body.DeviceType = model.DeviceType.ValueString();

  const std::string& type = body.DeviceType;
  tf::Diagnostics checked = CheckDeviceType(type, [&](const char* block) {
    return std::string_view(block) == "aws_vm"     ? model.AWSDevice.has_value()
           : std::string_view(block) == "gcp_vm"   ? model.GCPDevice.has_value()
           : std::string_view(block) == "azure_vm" ? model.AzureDevice.has_value()
                                                   : model.TPMDevice.has_value();
  });
  diags.Append(checked);
  if (checked.HasError()) return diags;
  auto& config = body.DeviceTypeConfiguration;
  if (type == api::DeviceCollectionDeviceTypeAwsVm) {
    const AWSDevice& m = *model.AWSDevice;
    api::AwsVM v;
    v.DisableCustomSANs = OptionalBool(m.DisableCustomSANs);
    if (!m.Accounts.IsNull()) v.Accounts = Texts(m.Accounts, At("aws_vm", "accounts"), diags);
    if (!HoldConfiguration(v, &api::DeviceCollection_DeviceTypeConfiguration::FromAwsVM, "AWS VM", &config, diags)) {
      return diags;
    }
  } else if (type == api::DeviceCollectionDeviceTypeGcpVm) {
    const GCPDevice& m = *model.GCPDevice;
    api::GcpVM v;
    v.DisableCustomSANs = OptionalBool(m.DisableCustomSANs);
    tf::Diagnostics lists;
    v.ServiceAccounts = OptionalTexts(m.ServiceAccounts, At("gcp_vm", "service_accounts"), lists);
    if (!lists.HasError()) v.ProjectIDs = OptionalTexts(m.ProjectIDs, At("gcp_vm", "project_ids"), lists);
    diags.Append(lists);
    if (lists.HasError()) return diags;
    if (!HoldConfiguration(v, &api::DeviceCollection_DeviceTypeConfiguration::FromGcpVM, "GCP VM", &config, diags)) {
      return diags;
    }
  } else if (type == api::DeviceCollectionDeviceTypeAzureVm) {
    const AzureDevice& m = *model.AzureDevice;
    api::AzureVM v;
    v.TenantID = m.TenantID.ValueString();
    v.DisableCustomSANs = OptionalBool(m.DisableCustomSANs);
    v.Audience = OptionalString(m.Audience);
    if (!m.ResourceGroups.IsNull()) {
      v.ResourceGroups = Texts(m.ResourceGroups, At("azure_vm", "resource_groups"), diags);
    }
    if (!HoldConfiguration(v, &api::DeviceCollection_DeviceTypeConfiguration::FromAzureVM, "Azure VM", &config,
                           diags)) {
      return diags;
    }
  } else if (type == api::DeviceCollectionDeviceTypeTpm) {
    const TPMDevice& m = *model.TPMDevice;
    api::Tpm v;
    v.AttestorRoots = OptionalString(m.AttestorRoots);
    v.AttestorIntermediates = OptionalString(m.AttestorIntermediates);
    v.ForceCN = OptionalBool(m.ForceCN);
    v.RequireEAB = OptionalBool(m.RequireEAB);
    if (!HoldConfiguration(v, &api::DeviceCollection_DeviceTypeConfiguration::FromTpm, "TPM", &config, diags)) {
      return diags;
    }
  }

  if (!diags.HasError()) *out = std::move(body);
  return diags;
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const api::DeviceCollection& reply, const tf::AttributeGetter& prior,
                        Model* out) {
  tf::Diagnostics diags;
  Model m;
  m.ID = tf::String::Of(reply.Slug);
  m.Slug = tf::String::Of(reply.Slug);
  m.DisplayName = tf::String::Of(reply.DisplayName);
  m.DeviceType = tf::String::Of(reply.DeviceType);

  // Each conversion adds its diagnostics; the first error ends the read.
  auto take = [&diags](auto converted, auto* target) {
    diags.Append(converted.diags);
    *target = std::move(converted.value);
    return !converted.diags.HasError();
  };
  const auto& config = reply.DeviceTypeConfiguration;
  const std::string& type = reply.DeviceType;
  if (type == api::DeviceCollectionDeviceTypeTpm) {
    api::Tpm v;
    if (base::Status st = config.AsTpm(&v); !st.ok()) {
      diags.AddError("Read TPM Device Configuration", st.error().message);
      return diags;
    }
    TPMDevice d;
    if (!take(prior::ToOptionalBool(ctx, v.ForceCN, prior, At("tpm", "force_cn")), &d.ForceCN) ||
        !take(prior::ToOptionalBool(ctx, v.RequireEAB, prior, At("tpm", "require_eab")), &d.RequireEAB) ||
        !take(prior::ToOptionalString(ctx, v.AttestorRoots, prior, At("tpm", "attestor_roots")), &d.AttestorRoots) ||
        !take(prior::ToOptionalString(ctx, v.AttestorIntermediates, prior, At("tpm", "attestor_intermediates")),
              &d.AttestorIntermediates)) {
      return diags;
    }
    m.TPMDevice = std::move(d);
  } else if (type == api::DeviceCollectionDeviceTypeAwsVm) {
    api::AwsVM v;
    if (base::Status st = config.AsAwsVM(&v); !st.ok()) {
      diags.AddError("Read AWS Device Configuration", st.error().message);
      return diags;
    }
    AWSDevice d;
    if (!take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, prior, At("aws_vm", "disable_custom_sans")),
              &d.DisableCustomSANs)) {
      return diags;
    }
    d.Accounts = tf::Set::OfStrings(v.Accounts.Items());
    m.AWSDevice = std::move(d);
  } else if (type == api::DeviceCollectionDeviceTypeGcpVm) {
    api::GcpVM v;
    if (base::Status st = config.AsGcpVM(&v); !st.ok()) {
      diags.AddError("Read GCP Device Configuration", st.error().message);
      return diags;
    }
    GCPDevice d;
    if (!take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, prior, At("gcp_vm", "disable_custom_sans")),
              &d.DisableCustomSANs) ||
        !take(prior::ToOptionalSet(ctx, v.ServiceAccounts, prior, At("gcp_vm", "service_accounts")),
              &d.ServiceAccounts) ||
        !take(prior::ToOptionalSet(ctx, v.ProjectIDs, prior, At("gcp_vm", "project_ids")), &d.ProjectIDs)) {
      return diags;
    }
    m.GCPDevice = std::move(d);
  } else if (type == api::DeviceCollectionDeviceTypeAzureVm) {
    api::AzureVM v;
    if (base::Status st = config.AsAzureVM(&v); !st.ok()) {
      diags.AddError("Read Azure Device Configuration", st.error().message);
      return diags;
    }
    AzureDevice d;
    if (!take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, prior, At("azure_vm", "disable_custom_sans")),
              &d.DisableCustomSANs) ||
        !take(prior::ToOptionalString(ctx, v.Audience, prior, At("azure_vm", "audience")), &d.Audience)) {
      return diags;
    }
    d.ResourceGroups = tf::Set::OfStrings(v.ResourceGroups.Items());
    d.TenantID = tf::String::Of(v.TenantID);
    m.AzureDevice = std::move(d);
  }
  // Any other type: no block is read.

  *out = std::move(m);
  return diags;
}

}  // namespace kestrelon::provider::device_collection
