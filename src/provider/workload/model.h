// The Terraform model of a workload, its nested models, its attribute
// table, the fixed object types of its nested attributes, and its
// conversions to and from the API's Workload record.
//
// The object types are built once when the program starts and only read
// afterwards; they describe exactly the nested attributes of the schema
// (Attributes()), because an object value whose attributes differ from the
// schema's is refused when it is written to the state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/workload.h"
#include "provider/attributes/convert.h"
#include "provider/attributes/table.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::workload {

namespace api = kestrelon::apiclient::v20231101;

// ---- Object types ---------------------------------------------------------

// "common_name": "static" and "device_metadata", strings.
const tf::Type& CertificateFieldType();
// Each list block: "static" and "device_metadata", lists of strings.
const tf::Type& CertificateFieldListType();
// "certificate_data": "common_name" and the eight list blocks.
const tf::Type& CertificateDataType();
// "hooks.sign" and "hooks.renew": "shell", "before", "after", "on_error".
const tf::Type& HookObjectType();
// "hooks": "sign" and "renew".
const tf::Type& HooksObjectType();
// "reload_info": "method", "pid_file", "signal", "unit_name".
const tf::Type& ReloadInfoType();

// ---- Models ---------------------------------------------------------------

struct CertificateInfoModel {
  tf::String type;
  tf::String crt_file;
  tf::String key_file;
  tf::String root_file;
  tf::String duration;
  tf::Int64 gid;
  tf::Int64 uid;
  tf::Int64 mode;
};

struct KeyInfoModel {
  tf::String format;
  tf::String pub_file;
  tf::String type;
  tf::String protection;
};

struct ReloadInfoModel {
  tf::String method;
  tf::String pid_file;
  tf::Int64 signal;
  tf::String unit_name;
};
const tf::FieldTable<ReloadInfoModel>& ReloadInfoFields();

struct HookModel {
  tf::String shell;
  tf::List before;
  tf::List after;
  tf::List on_error;
};
const tf::FieldTable<HookModel>& HookFields();

struct HooksModel {
  tf::Object sign;   // of HookObjectType()
  tf::Object renew;  // of HookObjectType()
};
const tf::FieldTable<HooksModel>& HooksFields();

// The model of "common_name".
struct CertificateField {
  tf::String static_text;  // "static"
  tf::String device_metadata;
};
const tf::FieldTable<CertificateField>& CertificateFieldFields();

// The model of a list block ("sans", "organization", ...).
struct CertificateFieldList {
  tf::List static_texts;  // "static"
  tf::List device_metadata;
};
const tf::FieldTable<CertificateFieldList>& CertificateFieldListFields();

struct CertificateDataModel {
  tf::Object common_name;  // of CertificateFieldType(); the others of CertificateFieldListType()
  tf::Object sans;
  tf::Object organization;
  tf::Object organizational_unit;
  tf::Object locality;
  tf::Object province;
  tf::Object street_address;
  tf::Object postal_code;
  tf::Object country;
};
const tf::FieldTable<CertificateDataModel>& CertificateDataFields();

struct Model {
  tf::String id;
  tf::String workload_type;
  tf::String display_name;
  tf::String slug;
  tf::String device_collection_slug;
  std::optional<CertificateInfoModel> certificate_info;
  std::optional<KeyInfoModel> key_info;
  tf::Object reload_info;  // of ReloadInfoType()
  tf::Object hooks;        // of HooksObjectType()
  tf::Set admin_emails;
  tf::Object certificate_data;  // of CertificateDataType()
};

// The resource's attributes: the schema, the model's fields and the plain
// conversions (ToApi and FromApi below add what a table cannot say).
using Table = attributes::Table<Model, api::Workload>;
const Table& Attributes();
// Attributes().Fields().
const tf::FieldTable<Model>& ModelFields();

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

// ---- Conversions ----------------------------------------------------------

// The PUT body for a plan. Unknown "hooks", "reload_info" and
// "certificate_info.duration" are left out, so the platform's values come
// back. In "common_name" a non-empty "static" wins over "device_metadata";
// with neither, "commonName" is sent as null. An unknown list is an error;
// an empty one is sent as []. Nothing may be sent after an error.
attributes::Converted<api::Workload> ToApi(const Model& model);

// The model for a reply, each optional value keeping the prior model's null
// or empty value where the reply leaves it out (prior: the plan in Create
// and Update, the prior state in Read); a duration equal in value to the
// prior one keeps its spelling. "device_collection_slug" and "admin_emails",
// which the platform does not return, are the prior's. A reply without
// "certificateInfo" is an error.
attributes::Converted<Model> FromApi(const api::Workload& reply, const Model& prior);

// A common name with a non-empty "static" and a non-empty "device_metadata"
// can never be read back as configured (only "static" is sent): an error on
// certificate_data.common_name. Unknown or null parts are not judged.
void ValidateCommonName(const tf::Context& ctx, const tf::AttributeGetter& config, tf::Diagnostics& diags);

// The key types the platform accepts: the "type" enumeration of
// endpointKeyInfo in the API description, as the API client's
// EndpointKeyInfoType constants.
const std::vector<std::string_view>& KeyTypes();

// A known "key_info.type" must be one of KeyTypes(): an error at
// key_info.type. Null and unknown values are not judged. ValidateConfig runs
// it at plan time, Create and Update before anything is sent.
tf::Diagnostics CheckKeyType(const tf::String& type);

}  // namespace kestrelon::provider::workload
