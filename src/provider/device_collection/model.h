// The Terraform model of a device collection, its attribute table and its
// conversions to and from the API record. The device type decides which of
// the four blocks is sent and read back; the blocks of the other types are
// neither sent nor read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/unions.h"
#include "provider/attributes/table.h"
#include "tf/diagnostics.h"
#include "tf/value.h"

namespace kestrelon::provider::device_collection {

namespace api = kestrelon::apiclient::v20231101;

struct AWSDevice {
  tf::Set accounts;
  tf::Bool disable_custom_sans;
};

struct GCPDevice {
  tf::Set service_accounts;
  tf::Set project_ids;
  tf::Bool disable_custom_sans;
};

struct AzureDevice {
  tf::String tenant_id;
  tf::Set resource_groups;
  tf::Bool disable_custom_sans;
  tf::String audience;
};

struct TPMDevice {
  tf::String attestor_intermediates;
  tf::String attestor_roots;
  tf::Bool force_cn;
  tf::Bool require_eab;
};

struct Model {
  tf::String id;
  tf::String slug;
  tf::String display_name;
  tf::Set admin_emails;
  tf::String device_type;
  std::optional<AWSDevice> aws_vm;  // null block: nullopt
  std::optional<AzureDevice> azure_vm;
  std::optional<GCPDevice> gcp_vm;
  std::optional<TPMDevice> tpm;
};

using Table = attributes::Table<Model, api::DeviceCollection>;
const Table& Attributes();

// The request body. "admin_emails" always goes out; the configuration is the
// block of "device_type" (compared exactly), which must be set
// (CheckDeviceType). No record on an error.
attributes::Converted<api::DeviceCollection> ToApi(const Model& model);

// The state for a reply (prior: the plan in Create and Update, the prior
// state in Read). The block of the reply's device type is read, keeping the
// prior's null or empty values where the reply leaves a value out; the other
// blocks stay null, and "admin_emails", which the reply never holds, is the
// prior's.
attributes::Converted<Model> FromApi(const api::DeviceCollection& reply, const Model& prior);

// The block attribute that belongs to a device type ("aws_vm" for "aws-vm"),
// or nullptr for a type the platform does not know.
const char* BlockFor(std::string_view device_type);

// The device type must be one of the four, with its block written
// (`written(block)`); the errors are at device_type. ToApi runs it before
// anything is sent, ValidateConfig at plan time.
tf::Diagnostics CheckDeviceType(std::string_view type, const std::function<bool(const char*)>& written);

}  // namespace kestrelon::provider::device_collection
