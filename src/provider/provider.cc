/*
 * Turns a Terraform provider block into one configured API client and gives Terraform the lists of
 * resources, data sources and functions. New returns a factory that builds a provider carrying the
 * version; Metadata and Schema describe it. Configure reads the block through the field tables,
 * settles the server URL, then the retry options, then the credentials, and stops at the first
 * step that reports an error. Only when all of them succeed does it place the shared client in the
 * response. A null api_url, max_retries or bearer_token falls back to the environment, and the URL
 * further to a built-in default.
 */
#include "provider/provider.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/text.h"
#include "provider/calls/lifecycle.h"
#include "provider/cert_client.h"
#include "provider/functions/functions.h"
#include "provider/transport.h"

// ---- Resource and data-source packages (one include each) ----------------
#include "provider/attestation_authority/data_source.h"
#include "provider/attestation_authority/resource.h"
#include "provider/authority/data_source.h"
#include "provider/authority/resource.h"
#include "provider/collection/data_source.h"
#include "provider/collection/resource.h"
#include "provider/collection_instance/data_source.h"
#include "provider/collection_instance/resource.h"
#include "provider/device_collection/resource.h"
#include "provider/provisioner/data_source.h"
#include "provider/provisioner/resource.h"
#include "provider/webhook/data_source.h"
#include "provider/webhook/resource.h"
#include "provider/workload/resource.h"
// -------------------------------------------------------------------------

namespace kestrelon::provider {

namespace v20231101 = apiclient::v20231101;

namespace {

// Every resource, in the order Terraform lists them. Add one line per
// resource: `authority::NewResource,` and so on.
std::vector<tf::ResourceFactory> ResourceList() {
  return {
      authority::NewResource,
      provisioner::NewResource,
      collection::NewResource,
      collection_instance::NewResource,
      attestation_authority::NewResource,
      webhook::NewResource,
      device_collection::NewResource,
      workload::NewResource,
  };
}

// Every data source, in order. Add one line per data source.
std::vector<tf::DataSourceFactory> DataSourceList() {
  // device_collection and workload are in ResourceList but have no data source, so this list is
  // shorter by those two.
  return {
      authority::NewDataSource,           provisioner::NewDataSource,           collection::NewDataSource,
      collection_instance::NewDataSource, attestation_authority::NewDataSource, webhook::NewDataSource,
  };
}

// Unset and empty variables both come back as an empty string, so callers cannot tell them apart.
// The name is copied into a std::string first because getenv needs a terminated C string, which a
// string_view does not promise.
std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

}  // namespace

// The table is a function-local static, built once on first use and valid for the rest of the
// process, so callers may keep the reference. Its names must match the nested attributes in
// Schema.
const tf::FieldTable<ClientCertificateModel>& ClientCertificateFields() {
  static const tf::FieldTable<ClientCertificateModel> kFields = {
      tf::Field("certificate", &ClientCertificateModel::certificate),
      tf::Field("private_key", &ClientCertificateModel::private_key),
      tf::Field("team_id", &ClientCertificateModel::team_id),
  };
  return kFields;
}

// The names tie the model's members to the attributes Schema declares, so a setting added to one
// must be added to the other. Calling ClientCertificateFields() inside the initializer makes sure
// the nested table exists before this one refers to it.
const tf::FieldTable<KestrelonProviderModel>& KestrelonProviderFields() {
  static const tf::FieldTable<KestrelonProviderModel> kFields = {
      tf::Field("api_url", &KestrelonProviderModel::api_url),
      tf::Field("max_retries", &KestrelonProviderModel::max_retries),
      tf::Field("bearer_token", &KestrelonProviderModel::bearer_token),
      tf::Nested("client_certificate", &KestrelonProviderModel::client_certificate, ClientCertificateFields()),
  };
  return kFields;
}

// Picks the source first and checks the text afterwards, so that the message can say where a bad
// URL came from. The result is the URL exactly as given, or an empty string after one error was
// added; Configure relies on that empty string to stop. A configured but empty api_url is not
// null, so it is reported as invalid instead of giving way to the environment or the default.
std::string ChooseServerURL(const tf::String& configured, tf::Diagnostics& diags) {
  std::string url;
  std::string source;
  if (!configured.IsNull()) {
    url = configured.ValueString();
    source = "The api_url attribute";
  } else {
    url = Getenv(kServerURLEnv);
    source = "The " + std::string(kServerURLEnv) + " environment variable";
    // An unset or empty variable means the default, which returns here without passing through the
    // checks below.
    if (url.empty()) return std::string(kDefaultServerURL);
  }
  std::string fault;
  // Without "://" find gives npos and substr keeps the whole text. The separate test for "://"
  // below rejects that case, even for a bare "http".
  std::string scheme = url.substr(0, url.find("://"));
  // Schemes are case-insensitive, so "HTTPS" is compared as "https". The cast to unsigned char is
  // needed because tolower is undefined for negative char values other than EOF.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto parsed = v20231101::url::Parse(url);
  if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    fault = "must start with http:// or https://";
  } else if (!parsed.ok()) {
    fault = "does not parse as a URL (" + parsed.error().message + ")";
  } else if (!parsed.value().has_authority || parsed.value().authority.empty()) {
    fault = "has no host";
  }
  if (fault.empty()) return url;
  std::string detail = source + " is " + base::GoQuote(url) + ", which " + fault +
                       ". Give the base URL of the Kestrelon API, with its /api path, for example " +
                       base::GoQuote(kDefaultServerURL) + ".";
  if (!configured.IsNull()) {
    diags.AddAttributeError(tf::Path::Root("api_url"), std::string(kInvalidURLSummary), std::move(detail));
  } else {
    diags.AddError(std::string(kInvalidURLSummary), std::move(detail));
  }
  return "";
}

v20231101::RequestEditorFn BearerTokenEditor(std::string token) {
  // The header text is built once and copied into the lambda, because the editor runs for later
  // requests, after the token parameter is gone.
  const std::string authorization = "Bearer " + token;
  return [authorization](const base::Context&, v20231101::Request& req) -> base::Status {
    req.header.Set("Authorization", authorization);
    return {};
  };
}

void KestrelonProvider::Metadata(const tf::Context&, tf::ProviderMetadataResponse& resp) {
  // Type names carry this as their prefix, as in kestrelon_provisioner.
  resp.type_name = "kestrelon";
  resp.version = version_;
}

void KestrelonProvider::Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse& resp) {
  resp.schema = tf::Schema{};
  resp.schema.attributes = {
      tf::StringAttribute("api_url").Optional().Markdown(
          "Base URL of the Kestrelon API, with its `/api` path. May also be provided via the "
          "KESTRELON_API_URL environment variable; defaults to `https://api.kestrelon.io/api`. Must be "
          "an `http://` or `https://` URL. Set it per provider block (with `alias`) to reach two "
          "endpoints from one configuration."),
      tf::Int64Attribute("max_retries")
          .Optional()
          .Markdown("How many times a failed API request may be sent again (0 to 10): after 429, 502, 503 or "
                    "504 replies, or when the connection failed before anything was sent. May also be provided "
                    "via the KESTRELON_API_MAX_RETRIES environment variable; defaults to 0 (no retries)."),
      tf::StringAttribute("bearer_token")
          .Optional()
          .Sensitive()
          .Markdown("Credential used to authenticate to the Kestrelon API. May also be provided via the "
                    "KESTRELON_API_TOKEN environment variable. Use the Kestrelon dashboard to manage API tokens. "
                    "Ignored if a client certificate is set."),
      tf::SingleNestedAttribute(
          "client_certificate",
          {
              tf::StringAttribute("certificate")
                  .Required()
                  .Markdown("The PEM encoded certificate signed by your trusted root."),
              tf::StringAttribute("private_key").Required().Sensitive().Markdown("The PEM encoded private key"),
              tf::StringAttribute("team_id").Required().Markdown("Your team's UUID"),
          })
          .Optional()
          .Markdown("Get an API token with a client certificate key pair signed by your trusted root. Use the "
                    "Kestrelon dashboard to manage trusted roots."),
  };
}

// Each failed check adds its error and returns at once, so the user sees one problem at a time. On
// such a return data_source_data and resource_data are left untouched.
void KestrelonProvider::Configure(const tf::Context& ctx, const tf::ProviderConfigureRequest& req,
                                  tf::ProviderConfigureResponse& resp) {
  KestrelonProviderModel config;
  if (!calls::ReadModel(ctx, req.config, KestrelonProviderFields(), &config, resp.diagnostics)) return;

  // ChooseServerURL asks only whether the value is null, so an unknown one, such as a reference to
  // something not created yet, has to be stopped before it.
  if (config.api_url.IsUnknown()) {
    resp.diagnostics.AddAttributeError(tf::Path::Root("api_url"), "Unknown Kestrelon api_url",
                                       "The provider cannot connect to the Kestrelon API since the api_url is unknown");
    return;
  }
  const std::string server_url = ChooseServerURL(config.api_url, resp.diagnostics);
  if (server_url.empty()) return;

  v20231101::CurlDoerOptions transport_options;
  if (config.max_retries.IsUnknown()) {
    resp.diagnostics.AddAttributeError(tf::Path::Root("max_retries"), "Unknown Kestrelon max_retries",
                                       "The provider cannot connect to the Kestrelon API since the max_retries is "
                                       "unknown");
    return;
  }
  if (!config.max_retries.IsNull()) {
    const int64_t n = config.max_retries.ValueInt64();
    // The range is tested on the 64-bit value, before it is narrowed to int below. Narrowed first,
    // 4294967297 would become 1 and pass.
    if (n < 0 || n > kMaxRetriesLimit) {
      resp.diagnostics.AddAttributeError(tf::Path::Root("max_retries"), "Invalid Kestrelon API retry setting",
                                         "max_retries must be a whole number from 0 to " +
                                             std::to_string(kMaxRetriesLimit) + ", got " + std::to_string(n));
      return;
    }
    transport_options = TransportOptionsWithRetries(static_cast<int>(n));
  } else {
    // Only a null max_retries consults the environment; a configured 0 is a value and keeps
    // retries off whatever the variable says.
    auto from_env = TransportOptionsFromEnv();
    if (!from_env.ok()) {
      resp.diagnostics.AddError("Invalid Kestrelon API retry setting", from_env.error().message);
      return;
    }
    transport_options = std::move(from_env).value();
  }
  // Every request of the client (and of the certificate exchange) is logged.
  auto transport = NewLoggingDoer(NewTransport(std::move(transport_options)));
  const std::string user_agent = UserAgent(version_, req.terraform_version);

  std::shared_ptr<v20231101::Client> client;
  // The presence of the block alone chooses the mode. If the certificate exchange fails, Configure
  // ends with that error and does not fall back to the token.
  if (config.client_certificate) {
    // The bearer token is not looked at in this mode, not even when unknown.
    const ClientCertificateModel& cert = *config.client_certificate;
    const tf::Path block = tf::Path::Root("client_certificate");
    if (cert.certificate.IsUnknown()) {
      resp.diagnostics.AddAttributeError(
          block.AtName("certificate"), "Unknown Kestrelon client certificate",
          "The provider cannot connect to the Kestrelon API since the client_certificate certificate is unknown");
      return;
    }
    if (cert.private_key.IsUnknown()) {
      resp.diagnostics.AddAttributeError(
          block.AtName("private_key"), "Unknown Kestrelon client certificate private key",
          "The provider cannot connect to the Kestrelon API since the client_certificate private key is unknown");
      return;
    }
    if (cert.team_id.IsUnknown()) {
      resp.diagnostics.AddAttributeError(
          block.AtName("team_id"), "Unknown Kestrelon client certificate",
          "The provider cannot connect to the Kestrelon API with a client certificate since the team ID is unknown");
      return;
    }
    // The renewal must outlive this call: it ends with the provider.
    CertClientOptions options;
    options.lifetime = req.lifetime;
    // Sharing the transport built above gives the certificate client the same retry settings and
    // logging as the token client.
    options.api_doer = transport;
    options.user_agent = user_agent;
    options.log_requests = true;
    auto made = ApiClientWithClientCert(ctx, server_url, cert.team_id.ValueString(), cert.certificate.ValueString(),
                                        cert.private_key.ValueString(), options);
    if (!made.ok()) {
      resp.diagnostics.AddError("Get API token with client certificate", made.error().message);
      return;
    }
    client = std::move(made).value();
  } else {
    if (config.bearer_token.IsUnknown()) {
      resp.diagnostics.AddAttributeError(tf::Path::Root("bearer_token"), "Unknown Kestrelon bearer_token",
                                         "The provider cannot connect to the Kestrelon API since the bearer_token "
                                         "is unknown");
      return;
    }
    // A configured empty token is a value too: it wins over the environment.
    std::string token = config.bearer_token.IsNull() ? Getenv(kBearerTokenEnv) : config.bearer_token.ValueString();
    if (token.empty()) {
      // Only a warning: the client is made as before, and the platform's
      // refusal of the first request stays the error.
      resp.diagnostics.AddWarning(std::string(kNoCredentialsSummary), std::string(kNoCredentialsDetail));
    }
    auto made = v20231101::NewClient(server_url, {v20231101::WithRequestEditorFn(BearerTokenEditor(std::move(token))),
                                                  v20231101::WithRequestEditorFn(UserAgentEditor(user_agent)),
                                                  v20231101::WithHTTPClient(transport)});
    if (!made.ok()) {
      resp.diagnostics.AddError("Failed to create Kestrelon API client", made.error().message);
      return;
    }
    client = std::move(made).value();
  }
  // One client for everything; instances keep a reference to it.
  resp.data_source_data = calls::ClientPtr(client);
  resp.resource_data = calls::ClientPtr(client);
}

std::vector<tf::ResourceFactory> KestrelonProvider::Resources() { return ResourceList(); }

std::vector<tf::DataSourceFactory> KestrelonProvider::DataSources() { return DataSourceList(); }

std::vector<tf::FunctionFactory> KestrelonProvider::Functions() { return functions::List(); }

tf::ProviderFactory New(std::string version) {
  // The version is captured by value, so the factory may be called later and repeatedly; each call
  // builds a separate provider with its own copy.
  return [version]() -> std::unique_ptr<tf::Provider> { return std::make_unique<KestrelonProvider>(version); };
}

}  // namespace kestrelon::provider
