// The Terraform model of a workload and its conversions to and from the
// API's Workload record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/workload.h"
#include "base/result.h"
#include "provider/workload/models.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::workload {

struct Model {
  tf::String ID;
  tf::String WorkloadType;
  tf::String DisplayName;
  tf::String Slug;
  tf::String DeviceCollectionSlug;
  std::optional<CertificateInfoModel> CertificateInfo;
  std::optional<KeyInfoModel> KeyInfo;
  tf::Object ReloadInfo;  // of ReloadInfoType()
  tf::Object Hooks;       // of HooksObjectType()
  tf::Set AdminEmails;
  tf::Object CertificateData;  // of certificateDataType()
};

const tf::FieldTable<Model>& ModelFields();

// The PUT body for a plan. Unknown "hooks", "reload_info" and
// "certificate_info.duration" are left out, so the platform's values come
// back. In "common_name" a non-empty "static" wins over "device_metadata";
// with neither, "commonName" is sent as null. No record on an error.
std::optional<api::Workload> toAPI(const tf::Context& ctx, const Model& model, tf::Diagnostics& diags);

// The model for a reply, each optional value through the prior value that
// `getter` holds (the plan in Create and Update, the prior state in Read).
// "device_collection_slug" and "admin_emails" stay null: the platform does
// not return them. No model on an error (a reply without "certificateInfo"
// is one).
std::optional<Model> fromAPI(const tf::Context& ctx, const api::Workload& reply, const tf::AttributeGetter& getter,
                             tf::Diagnostics& diags);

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
