/*
 * Converts a device collection between the Terraform model and the API, where the settings of a
 * device type sit in a one-of. Plain attributes go through the main table; each one-of block has a
 * table of its own and a Block record tying it to its type string, its model member and the
 * one-of's accessors. ToApi first checks that the block for the type is present and then encodes
 * it, while FromApi decodes the block that the reply's type names. CheckDeviceType takes a
 * callback instead of a Model, so its rules do not depend on how the configuration is held.
 */
#include "provider/device_collection/model.h"

#include <type_traits>
#include <utility>

#include "base/text.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::device_collection {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

// The blocks have no data source; their second column is never read.
constexpr Flags kNone = kComputed;

// The four block tables share one pattern: each row is sent, and the optional rows also carry
// kKeepEmpty while the required ones do not. A new row should follow it.
const attributes::Table<AWSDevice, api::AwsVM>& AWSAttributes() {
  using T = attributes::Table<AWSDevice, api::AwsVM>;
  static const T kTable(
      "awsVM", {
                   T::Row("accounts", &AWSDevice::accounts, &api::AwsVM::Accounts, "accounts", kRequired, kNone, kSend),
                   T::Row("disable_custom_sans", &AWSDevice::disable_custom_sans, &api::AwsVM::DisableCustomSANs,
                          "disableCustomSANs", kOptional, kNone, kSend | kKeepEmpty),
               });
  return kTable;
}

const attributes::Table<AzureDevice, api::AzureVM>& AzureAttributes() {
  using T = attributes::Table<AzureDevice, api::AzureVM>;
  using A = api::AzureVM;
  static const T kTable(
      "azureVM",
      {
          T::Row("resource_groups", &AzureDevice::resource_groups, &A::ResourceGroups, "resourceGroups", kRequired,
                 kNone, kSend),
          T::Row("disable_custom_sans", &AzureDevice::disable_custom_sans, &A::DisableCustomSANs, "disableCustomSANs",
                 kOptional, kNone, kSend | kKeepEmpty),
          T::Row("tenant_id", &AzureDevice::tenant_id, &A::TenantID, "tenantID", kRequired, kNone, kSend),
          T::Row("audience", &AzureDevice::audience, &A::Audience, "audience", kOptional, kNone, kSend | kKeepEmpty),
      });
  return kTable;
}

// No row here is required, so the block may be written with nothing in it; CheckDeviceType asks
// only whether it is present.
const attributes::Table<GCPDevice, api::GcpVM>& GCPAttributes() {
  using T = attributes::Table<GCPDevice, api::GcpVM>;
  using G = api::GcpVM;
  static const T kTable(
      "gcpVM", {
                   T::Row("service_accounts", &GCPDevice::service_accounts, &G::ServiceAccounts, "serviceAccounts",
                          kOptional, kNone, kSend | kKeepEmpty),
                   T::Row("project_ids", &GCPDevice::project_ids, &G::ProjectIDs, "projectIDs", kOptional, kNone,
                          kSend | kKeepEmpty),
                   T::Row("disable_custom_sans", &GCPDevice::disable_custom_sans, &G::DisableCustomSANs,
                          "disableCustomSANs", kOptional, kNone, kSend | kKeepEmpty),
               });
  return kTable;
}

// As in the GCP table, each row is optional and an empty block still counts as written.
const attributes::Table<TPMDevice, api::Tpm>& TPMAttributes() {
  using T = attributes::Table<TPMDevice, api::Tpm>;
  using P = api::Tpm;
  static const T kTable(
      "tpm", {
                 T::Row("attestor_roots", &TPMDevice::attestor_roots, &P::AttestorRoots, "attestorRoots", kOptional,
                        kNone, kSend | kKeepEmpty),
                 T::Row("attestor_intermediates", &TPMDevice::attestor_intermediates, &P::AttestorIntermediates,
                        "attestorIntermediates", kOptional, kNone, kSend | kKeepEmpty),
                 T::Row("force_cn", &TPMDevice::force_cn, &P::ForceCN, "forceCN", kOptional, kNone, kSend | kKeepEmpty),
                 T::Row("require_eab", &TPMDevice::require_eab, &P::RequireEAB, "requireEAB", kOptional, kNone,
                        kSend | kKeepEmpty),
             });
  return kTable;
}

// One device type's block: its model member, its table, and the one-of's
// conversions with the summaries of their failures.
template <class Sub, class Variant>
struct Block {
  using VariantType = Variant;
  // Compared with the collection's device type to pick the block to convert.
  std::string_view type;
  // A pointer to member lets one generic lambda reach a different optional of the model for each
  // block.
  std::optional<Sub> Model::*member;
  // A function instead of a table: the table is built on first use, so the namespace-scope records
  // below do not depend on when it is constructed.
  const attributes::Table<Sub, Variant>& (*table)();
  // hold encodes a variant into the one-of and read decodes one out of it. Either can fail, and
  // the callers report that under the matching summary below.
  base::Status (api::DeviceCollection_DeviceTypeConfiguration::*hold)(const Variant&);
  base::Status (api::DeviceCollection_DeviceTypeConfiguration::*read)(Variant*) const;
  const char* hold_summary;  // encoding the request's one-of
  const char* read_summary;  // decoding the reply's
};

using C = api::DeviceCollection_DeviceTypeConfiguration;
// The initialisers follow the member order of Block. The last two are both plain strings, so
// swapping them would still compile and would mislabel the errors.
const Block<AWSDevice, api::AwsVM> kAWS = {
    api::DeviceCollectionDeviceTypeAwsVm, &Model::aws_vm, AWSAttributes, &C::FromAwsVM, &C::AsAwsVM, "AWS VM",
    "Read AWS Device Configuration"};
const Block<GCPDevice, api::GcpVM> kGCP = {
    api::DeviceCollectionDeviceTypeGcpVm, &Model::gcp_vm, GCPAttributes, &C::FromGcpVM, &C::AsGcpVM, "GCP VM",
    "Read GCP Device Configuration"};
const Block<AzureDevice, api::AzureVM> kAzure = {api::DeviceCollectionDeviceTypeAzureVm,
                                                 &Model::azure_vm,
                                                 AzureAttributes,
                                                 &C::FromAzureVM,
                                                 &C::AsAzureVM,
                                                 "Azure VM",
                                                 "Read Azure Device Configuration"};
const Block<TPMDevice, api::Tpm> kTPM = {
    api::DeviceCollectionDeviceTypeTpm, &Model::tpm, TPMAttributes, &C::FromTpm, &C::AsTpm, "TPM",
    "Read TPM Device Configuration"};

// Calls `f` with each block in turn.
template <class F>
void ForEachBlock(F&& f) {
  // A new device type needs a line here as well as a row in the main table, a case in BlockFor, an
  // entry in kNeeds and an arm in ToApi's lambda. With this line left out, its block would be
  // neither encoded nor decoded, and no error would say so.
  f(kAWS);
  f(kGCP);
  f(kAzure);
  f(kTPM);
}

}  // namespace

const Table& Attributes() {
  using D = api::DeviceCollection;
  // The id and the four blocks are the table's own rows, without an API member, so the conversions
  // below fill them. A new slug or device type replaces the collection; the display name and the
  // admin emails can change in place.
  static const Table kTable(
      "deviceCollection",
      {
          Table::Own("id", &Model::id, "Internal use only", kComputed, kComputed),
          Table::Row("slug", &Model::slug, &D::Slug, "slug", kRequired | kRequiresReplace, kRequired, kSend),
          Table::Row("display_name", &Model::display_name, &D::DisplayName, "displayName", kRequired, kComputed, kSend),
          Table::Row("admin_emails", &Model::admin_emails, &D::AdminEmails, "adminEmails",
                     kRequired | kUseStateForUnknown, kComputed, kSend),
          Table::Row("device_type", &Model::device_type, &D::DeviceType, "deviceType", kRequired | kRequiresReplace,
                     kComputed, kSend),
          // The one-of blocks: converted by ToApi and FromApi below.
          Table::OwnObject("aws_vm", &Model::aws_vm, AWSAttributes(), "", kOptional, kComputed).DescribedByInner(),
          Table::OwnObject("azure_vm", &Model::azure_vm, AzureAttributes(), "", kOptional, kComputed)
              .DescribedByInner(),
          Table::OwnObject("gcp_vm", &Model::gcp_vm, GCPAttributes(), "", kOptional, kComputed).DescribedByInner(),
          Table::OwnObject("tpm", &Model::tpm, TPMAttributes(), "", kOptional, kComputed).DescribedByInner(),
      });
  return kTable;
}

// Maps a device type to the attribute name of its block, so aws-vm gives "aws_vm". An unsupported
// type gives nullptr, which the caller has to test for.
const char* BlockFor(std::string_view device_type) {
  if (device_type == api::DeviceCollectionDeviceTypeAwsVm) return "aws_vm";
  if (device_type == api::DeviceCollectionDeviceTypeGcpVm) return "gcp_vm";
  if (device_type == api::DeviceCollectionDeviceTypeAzureVm) return "azure_vm";
  if (device_type == api::DeviceCollectionDeviceTypeTpm) return "tpm";
  return nullptr;
}

// Calls written at most once, for the block that belongs to type. Other blocks are not looked at,
// so an additional one raises no error here.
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
    // The list grows as the loop runs and is used only when no entry matches. A type "foo" passes
    // all four entries, and its error then names "aws-vm", "gcp-vm", "azure-vm" and "tpm" in that
    // order.
    known += (known.empty() ? "" : ", ") + base::GoQuote(n.type);
    if (n.type != type) continue;
    // The error is attached to device_type, not to the absent block. The return follows in both
    // cases, so a present block gives empty diagnostics.
    if (!written(n.block)) diags.AddAttributeError(at, n.summary, n.detail);
    return diags;
  }
  diags.AddAttributeError(at, "Device Type",
                          messages::Sprintf("Unsupported device collection type %q", std::string(type)) +
                              ". The device type must be one of " + known + ".");
  return diags;
}

Converted<api::DeviceCollection> ToApi(const Model& model) {
  // The plain attributes are converted first because the check below reads the device type from
  // the converted value.
  Converted<api::DeviceCollection> out{Attributes().ToApi(model), {}};
  const std::string& type = out.value.DeviceType;
  out.diags = CheckDeviceType(type, [&](const char* block) {
    const std::string_view b(block);
    // The last arm answers for tpm without comparing the name, so an arm for a new block has to go
    // before it.
    return b == "aws_vm"     ? model.aws_vm.has_value()
           : b == "gcp_vm"   ? model.gcp_vm.has_value()
           : b == "azure_vm" ? model.azure_vm.has_value()
                             : model.tpm.has_value();
  });
  // Past this point the block for the type is known to be present. The loop below relies on that
  // when it dereferences the optional without a test.
  if (out.diags.HasError()) return out;
  ForEachBlock([&](const auto& block) {
    // Blocks of other types are skipped even if the model has them: with type tpm and both tpm and
    // aws_vm written, only tpm is encoded.
    if (block.type != type) return;
    base::Status st = (out.value.DeviceTypeConfiguration.*block.hold)(block.table().ToApi(*(model.*block.member)));
    if (!st.ok()) out.diags.AddError(block.hold_summary, st.error().message);
  });
  return out;
}

Converted<Model> FromApi(const api::DeviceCollection& reply, const Model& prior) {
  Converted<Model> out{Attributes().FromApi(reply, prior), {}};
  Model& m = out.value;
  // The API has no separate ID for the table to read, so the slug doubles as one; this must follow
  // the table's conversion, which sets the slug.
  m.id = m.slug;
  // Overrides what the table took from the reply: the state keeps the emails of the plan or prior
  // state, and a different list in the reply does not show.
  m.admin_emails = prior.admin_emails;
  // Any other type: no block is read.
  ForEachBlock([&](const auto& block) {
    if (block.type != reply.DeviceType) return;
    // Inside the generic lambda block is a const reference, so decay_t has to strip that before
    // VariantType can be named.
    typename std::decay_t<decltype(block)>::VariantType variant;
    if (base::Status st = (reply.DeviceTypeConfiguration.*block.read)(&variant); !st.ok()) {
      // The error is recorded and the member is not assigned, so callers must look at the
      // diagnostics before they use the model.
      out.diags.AddError(block.read_summary, st.error().message);
      return;
    }
    using Sub = typename std::decay_t<decltype(*(m.*block.member))>;
    // Stands in when the prior has no such block, since the block table's FromApi takes a prior by
    // reference.
    const Sub empty{};
    const auto& prior_block = prior.*block.member;
    // The assignment makes the optional hold a value even when the prior had none, so the block
    // named by the reply's type ends up in the state.
    m.*block.member = block.table().FromApi(variant, prior_block ? *prior_block : empty);
  });
  return out;
}

}  // namespace kestrelon::provider::device_collection
