// The Terraform model of a device collection and its conversions to and from
// the API record. The device type decides which of the four blocks is sent
// and read back; the blocks of the other types are neither sent nor read.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/unions.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::device_collection {

namespace api = kestrelon::apiclient::v20231101;

struct AWSDevice {
  tf::Set Accounts;
  tf::Bool DisableCustomSANs;
};

struct GCPDevice {
  tf::Set ServiceAccounts;
  tf::Set ProjectIDs;
  tf::Bool DisableCustomSANs;
};

struct AzureDevice {
  tf::String TenantID;
  tf::Set ResourceGroups;
  tf::Bool DisableCustomSANs;
  tf::String Audience;
};

struct TPMDevice {
  tf::String AttestorIntermediates;
  tf::String AttestorRoots;
  tf::Bool ForceCN;
  tf::Bool RequireEAB;
};

struct Model {
  tf::String Slug;
  tf::String DisplayName;
  tf::Set AdminEmails;
  tf::String DeviceType;
  std::optional<device_collection::AWSDevice> AWSDevice;  // null block: nullopt
  std::optional<device_collection::GCPDevice> GCPDevice;
  std::optional<device_collection::AzureDevice> AzureDevice;
  std::optional<device_collection::TPMDevice> TPMDevice;
  tf::String ID;
};

const tf::FieldTable<Model>& ModelFields();

// The request body. "admin_emails" always goes out; the configuration is the
// block of "device_type" (compared exactly), which must be set. On an error
// diagnostic *out is left untouched.
tf::Diagnostics toAPI(const tf::Context& ctx, const Model& model, api::DeviceCollection* out);

// The state for a reply. The block of the reply's device type is read with
// the getter's prior values where the reply leaves a value out (getter: the
// plan in Create and Update, the prior state in Read); the other blocks and
// "admin_emails" stay null. On an error diagnostic *out is left untouched.
tf::Diagnostics fromAPI(const tf::Context& ctx, const api::DeviceCollection& reply, const tf::AttributeGetter& prior,
                        Model* out);

// The block attribute that belongs to a device type ("aws_vm" for "aws-vm"),
// or nullptr for a type the platform does not know.
const char* BlockFor(std::string_view device_type);

// The device type must be one of the four, with its block written
// (`written(block)`); the errors are at device_type. toAPI runs it before
// anything is sent, ValidateConfig at plan time.
tf::Diagnostics CheckDeviceType(std::string_view type, const std::function<bool(const char*)>& written);

}  // namespace kestrelon::provider::device_collection
