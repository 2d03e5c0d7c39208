// The Kestrelon provider: its schema, its configuration (one API client for
// every resource and data source) and the lists of resources and data sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/client.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/provider.h"
#include "tf/value.h"

namespace kestrelon::provider {

// The server URL when KESTRELON_API_URL is empty or unset.
inline constexpr std::string_view kDefaultServerURL = "https://api.kestrelon.io/api";
inline constexpr std::string_view kServerURLEnv = "KESTRELON_API_URL";
inline constexpr std::string_view kBearerTokenEnv = "KESTRELON_API_TOKEN";

// The error of an API URL that is not an http:// or https:// URL.
inline constexpr std::string_view kInvalidURLSummary = "Invalid Kestrelon API URL";

// The warning of a Configure without any credential.
inline constexpr std::string_view kNoCredentialsSummary = "Missing Kestrelon API credentials";
inline constexpr std::string_view kNoCredentialsDetail =
    "Neither bearer_token, the KESTRELON_API_TOKEN environment variable nor client_certificate is set, so "
    "requests to the Kestrelon API carry no credential and the platform is likely to refuse them. Set "
    "bearer_token or KESTRELON_API_TOKEN to an API token, or configure client_certificate.";

struct ClientCertificateModel {
  tf::String certificate;
  tf::String private_key;
  tf::String team_id;
};

struct KestrelonProviderModel {
  tf::String api_url;
  tf::Int64 max_retries;
  tf::String bearer_token;
  std::optional<ClientCertificateModel> client_certificate;  // nullopt: block not written
};

const tf::FieldTable<ClientCertificateModel>& ClientCertificateFields();
const tf::FieldTable<KestrelonProviderModel>& KestrelonProviderFields();

// The server URL of a provider block: `configured` when it is not null, else
// KESTRELON_API_URL when it is not empty, else kDefaultServerURL. A URL that
// does not parse, has no host, or is not http:// or https:// is an error
// naming where it came from (at path api_url when it came from the block).
std::string ChooseServerURL(const tf::String& configured, tf::Diagnostics& diags);

// Sets "Authorization: Bearer <token>" on every request, replacing earlier
// values (the API client sets the API version itself). The token is fixed here and never logged.
apiclient::v20231101::RequestEditorFn BearerTokenEditor(std::string token);

class KestrelonProvider : public tf::Provider {
 public:
  explicit KestrelonProvider(std::string version) : version_(std::move(version)) {}

  void Metadata(const tf::Context& ctx, tf::ProviderMetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ProviderConfigureRequest& req,
                 tf::ProviderConfigureResponse& resp) override;
  std::vector<tf::ResourceFactory> Resources() override;
  std::vector<tf::DataSourceFactory> DataSources() override;
  std::vector<tf::FunctionFactory> Functions() override;

  const std::string& version() const { return version_; }

 private:
  std::string version_;
};

// A factory of providers that report `version`.
tf::ProviderFactory New(std::string version);

}  // namespace kestrelon::provider
