// The nested Terraform models of a workload, the fixed object types of its
// nested attributes, and their conversions to and from the API records.
//
// The object types are built once when the program starts and only read
// afterwards; they describe exactly the nested attributes of the schema
// (resource.cc), because an object value whose attributes differ from the
// schema's is refused when it is written to the state.
#pragma once

#include <optional>

#include "apiclient/v20231101/records.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::workload {

namespace api = kestrelon::apiclient::v20231101;

// ---- Object types ---------------------------------------------------------

// "common_name": "static" and "device_metadata", strings.
const tf::Type& certificateFieldType();
// Each list block: "static" and "device_metadata", lists of strings.
const tf::Type& certificateFieldListType();
// "certificate_data": "common_name" and the eight list blocks.
const tf::Type& certificateDataType();
// "hooks.sign" and "hooks.renew": "shell", "before", "after", "on_error".
const tf::Type& HookObjectType();
// "hooks": "sign" and "renew".
const tf::Type& HooksObjectType();
// "reload_info": "method", "pid_file", "signal", "unit_name".
const tf::Type& ReloadInfoType();

// ---- Models ---------------------------------------------------------------

struct CertificateInfoModel {
  tf::String Type;
  tf::String CrtFile;
  tf::String KeyFile;
  tf::String RootFile;
  tf::String Duration;
  tf::Int64 GID;
  tf::Int64 UID;
  tf::Int64 Mode;

  // "duration" is left out while null or unknown (the platform then picks
  // one); the other optional members are left out while null.
  api::EndpointCertificateInfo ToAPI() const;
};
const tf::FieldTable<CertificateInfoModel>& CertificateInfoFields();

struct KeyInfoModel {
  tf::String Format;
  tf::String PubFile;
  tf::String Type;
  tf::String Protection;
};
const tf::FieldTable<KeyInfoModel>& KeyInfoFields();
std::optional<api::EndpointKeyInfo> ToAPI(const std::optional<KeyInfoModel>& model);

struct ReloadInfoModel {
  tf::String Method;
  tf::String PIDFile;
  tf::Int64 Signal;
  tf::String UnitName;
};
const tf::FieldTable<ReloadInfoModel>& ReloadInfoFields();
std::optional<api::EndpointReloadInfo> ToAPI(const std::optional<ReloadInfoModel>& model);

struct HookModel {
  tf::String Shell;
  tf::List Before;
  tf::List After;
  tf::List OnError;
};
const tf::FieldTable<HookModel>& HookFields();
// An unknown list is an error diagnostic; an empty one is sent as [].
std::optional<api::EndpointHook> ToAPI(const std::optional<HookModel>& model, tf::Diagnostics& diags);

struct HooksModel {
  tf::Object Sign;
  tf::Object Renew;
};
const tf::FieldTable<HooksModel>& HooksFields();
std::optional<api::EndpointHooks> ToAPI(const std::optional<HooksModel>& model, const tf::Context& ctx,
                                        tf::Diagnostics& diags);

// The model of "common_name".
struct CertificateField {
  tf::String Static;
  tf::String DeviceMetadata;
};
const tf::FieldTable<CertificateField>& CertificateFieldFields();

// The model of a list block ("sans", "organization", ...).
struct CertificateFieldList {
  tf::List Static;
  tf::List DeviceMetadata;
};
const tf::FieldTable<CertificateFieldList>& CertificateFieldListFields();

struct CertificateDataModel {
  tf::Object CommonName;
  tf::Object SANs;
  tf::Object Organization;
  tf::Object OrganizationalUnit;
  tf::Object Locality;
  tf::Object Province;
  tf::Object StreetAddress;
  tf::Object PostalCode;
  tf::Object Country;
};
const tf::FieldTable<CertificateDataModel>& CertificateDataFields();

// ---- Conversions ----------------------------------------------------------

// An object value as its nested model: a null or unknown object gives no
// model; a known one is read whole (its own diagnostics on a mismatch).
template <class N>
std::optional<N> ObjectToModel(const tf::Value& object, const tf::Path& path, const tf::FieldTable<N>& fields,
                               tf::Diagnostics& diags) {
  if (!object.IsKnown()) return std::nullopt;
  N model{};
  tf::Diagnostics read;
  tf::ReadObject(object, path, fields, model, read);
  diags.Append(read);
  if (read.HasError()) return std::nullopt;
  return model;
}

// A hook object ("hooks.sign", "hooks.renew") as the API record.
std::optional<api::EndpointHook> HookToAPI(const tf::Context& ctx, const tf::Object& hook, const tf::Path& path,
                                           tf::Diagnostics& diags);

// The hook object for a reply's hook at `path`: null without one; otherwise
// each member through the prior value at `path` (prior::ToOptional*).
tf::Value HookFromAPI(const tf::Context& ctx, const std::optional<api::EndpointHook>& hook, const tf::Path& path,
                      const tf::AttributeGetter& getter, tf::Diagnostics& diags);

// A list block as the API record: no model gives none; a null list leaves
// its member out.
std::optional<api::CertificateFieldList> toCertificateFieldList(const tf::Context& ctx,
                                                                const std::optional<CertificateFieldList>& model,
                                                                const tf::Path& path, tf::Diagnostics& diags);

// The list block for a reply's list at `path`: null without one.
tf::Value CertificateFieldListFromAPI(const tf::Context& ctx, const std::optional<api::CertificateFieldList>& list,
                                      const tf::AttributeGetter& getter, const tf::Path& path, tf::Diagnostics& diags);

}  // namespace kestrelon::provider::workload
