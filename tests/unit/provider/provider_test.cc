/*
 * Checks a Terraform provider's schema, its configuration rules and its lists of resources and
 * data sources by calling the provider object directly. Most tests go through Configure, which
 * builds a config value from the provider's own schema, runs the provider on it and returns the
 * response together with the API client found in it; a null client means none was handed out.
 * SentHeaders then swaps that client's transport for a recording one to see what would go on the
 * wire. Settings may also come from environment variables, which ScopedEnv must set before
 * Configure runs. Those variables belong to the whole process, so these tests must not run on
 * parallel threads.
 */
#include "provider/provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider/calls/lifecycle.h"

namespace kestrelon::provider {
namespace {

namespace api = apiclient::v20231101;

const tf::Context kCtx = tf::Context::Background();

// Sets (or unsets) an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // An absent value removes the variable while "" sets it to empty, and the tests below need both
  // cases. The old value is copied at once, because the pointer from getenv may not survive the
  // setenv that follows.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // Runs even when a failed ASSERT leaves the test early, so one failure does not change the
  // environment of later tests. A variable that did not exist before is removed again, not left
  // empty.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Absent when the variable was not set, which differs from having been set to "".
  std::optional<std::string> old_;
};

// Stands in for the network: keeps a copy of each request and answers 200 with no body, so calls
// succeed without a server.
class RecordingDoer : public api::HttpRequestDoer {
 public:
  base::Result<api::Response> Do(const base::Context&, const api::Request& request) override {
    requests.push_back(request);
    api::Response r;
    r.status_code = 200;
    return r;
  }
  std::vector<api::Request> requests;
};

// Asks a fresh provider for its schema, so a test never sees one changed by another test.
tf::Schema ProviderSchema() {
  KestrelonProvider p("test");
  tf::SchemaResponse resp;
  p.Schema(kCtx, {}, resp);
  EXPECT_TRUE(resp.diagnostics.empty());
  return resp.schema;
}

// Nulls and unknowns carry a type as well, and this is the one used for the string attributes.
const tf::Type kStr = tf::Type::String();

// Builds a client_certificate block. The block's object type is looked up in the provider's
// schema, so the value has the shape the provider declares. The arguments may be unknown, which
// lets tests leave single fields undecided.
tf::Value Cert(tf::Value certificate, tf::Value private_key, tf::Value team_id) {
  const tf::Type object = ProviderSchema().ObjectType();
  const tf::Type block = *object.Attribute("client_certificate");
  return tf::Value::Object(block, {{"certificate", certificate}, {"private_key", private_key}, {"team_id", team_id}});
}

struct Configured {
  tf::ProviderConfigureResponse resp;
  // Null when Configure stored no client, which is how the tests recognise a refused
  // configuration.
  calls::ClientPtr client;  // from resource_data
};

// Runs the provider's Configure on a config made from the arguments. The bearer token is a
// required argument and replaces a "bearer_token" entry in attrs; further attributes, such as
// api_url, go in through attrs.
Configured Configure(tf::Value bearer_token, std::optional<tf::Value> client_certificate = std::nullopt,
                     std::map<std::string, tf::Value> attrs = {}) {
  // Static because the config below is given this schema's address; it also spares building it
  // again for each case.
  static const tf::Schema schema = ProviderSchema();
  attrs["bearer_token"] = bearer_token;
  if (client_certificate) attrs["client_certificate"] = *client_certificate;
  tf::ProviderConfigureRequest req;
  // Shows up again in the User-Agent header that ConfigureBearerToken expects.
  req.terraform_version = "1.11.4";
  req.config = tf::Config(&schema, tf::Value::Object(schema.ObjectType(), attrs));
  Configured out;
  KestrelonProvider p("test");
  p.Configure(kCtx, req, out.resp);
  // The pointer form of any_cast gives null for an empty value or another type instead of
  // throwing, so a refused configuration leaves client null.
  if (auto* c = std::any_cast<calls::ClientPtr>(&out.resp.resource_data)) out.client = *c;
  return out;
}

// The headers of one request sent through the configured client.
api::Headers SentHeaders(const calls::ClientPtr& client) {
  // The recorder is shared with the client, so it can still be read here after the call.
  auto doer = std::make_shared<RecordingDoer>();
  client->doer = doer;  // test only: the transport is swapped before any use
  EXPECT_TRUE(client->GetCollection(kCtx, "devices", {}).ok());
  // Exactly one request: a second one would mean that something besides the call itself went out.
  EXPECT_EQ(doer->requests.size(), 1u);
  // EXPECT_EQ does not stop the function, so the empty case is handled to keep the index in range.
  return doer->requests.empty() ? api::Headers() : doer->requests[0].header;
}

TEST(ProviderTest, MetadataAndFactory) {
  // New returns a factory and not a provider; the version given here has to come back from each
  // provider the factory makes.
  tf::ProviderFactory factory = New("1.2.3");
  std::unique_ptr<tf::Provider> p = factory();
  tf::ProviderMetadataResponse resp;
  p->Metadata(kCtx, resp);
  EXPECT_EQ(resp.type_name, "kestrelon");
  EXPECT_EQ(resp.version, "1.2.3");
  // Every call makes a new provider.
  EXPECT_NE(factory().get(), p.get());
}

// Pins the whole schema, texts included. The table has seven paths, and the two size checks ask
// for four attributes at the top and three in the certificate block, so an attribute that is added
// without a row here fails as well.
TEST(ProviderTest, SchemaIsExact) {
  const tf::Schema s = ProviderSchema();
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.markdown_description, "");
  // Fatal, because the rows below describe exactly these attributes.
  ASSERT_EQ(s.attributes.size(), 4u);

  struct Want {
    std::string path;
    tf::Attribute::Kind kind;
    bool required, optional, sensitive;
    std::string markdown;
  };
  const Want wants[] = {
      {"api_url", tf::Attribute::Kind::kString, false, true, false,
       "Base URL of the Kestrelon API, with its `/api` path. May also be provided via the KESTRELON_API_URL "
       "environment variable; defaults to `https://api.kestrelon.io/api`. Must be an `http://` or `https://` URL. "
       "Set it per provider block (with `alias`) to reach two endpoints from one configuration."},
      {"max_retries", tf::Attribute::Kind::kInt64, false, true, false,
       "How many times a failed API request may be sent again (0 to 10): after 429, 502, 503 or 504 replies, or "
       "when the connection failed before anything was sent. May also be provided via the "
       "KESTRELON_API_MAX_RETRIES environment variable; defaults to 0 (no retries)."},
      {"bearer_token", tf::Attribute::Kind::kString, false, true, true,
       "Credential used to authenticate to the Kestrelon API. May also be provided via the KESTRELON_API_TOKEN "
       "environment variable. Use the Kestrelon dashboard to manage API tokens. Ignored if a client certificate is "
       "set."},
      {"client_certificate", tf::Attribute::Kind::kSingleNested, false, true, false,
       "Get an API token with a client certificate key pair signed by your trusted root. Use the Kestrelon "
       "dashboard to manage trusted roots."},
      {"client_certificate.certificate", tf::Attribute::Kind::kString, true, false, false,
       "The PEM encoded certificate signed by your trusted root."},
      {"client_certificate.private_key", tf::Attribute::Kind::kString, true, false, true,
       "The PEM encoded private key"},
      {"client_certificate.team_id", tf::Attribute::Kind::kString, true, false, false, "Your team's UUID"},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.path);
    tf::Path path;
    // Turns a dotted name into a path, one step per part. For "client_certificate.team_id" the dot
    // is found at 18, so the first step is "client_certificate" and start becomes 19; the next
    // search finds no dot, adds "team_id" and leaves the loop.
    for (size_t start = 0;;) {
      size_t dot = w.path.find('.', start);
      path = path.AtName(w.path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    const tf::Attribute* a = s.AttributeAtPath(path);
    // Stops before the pointer is used; the trace above names the path that was not found.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, w.kind);
    EXPECT_EQ(a->required, w.required);
    EXPECT_EQ(a->optional, w.optional);
    // No attribute is computed: the provider block is input alone.
    EXPECT_FALSE(a->computed);
    EXPECT_EQ(a->sensitive, w.sensitive);
    EXPECT_EQ(a->markdown_description, w.markdown);
    EXPECT_EQ(a->description, "");
    EXPECT_TRUE(a->plan_modifiers.empty());
    EXPECT_FALSE(a->default_bool.has_value());
  }
  EXPECT_EQ(s.Find("client_certificate")->attributes.size(), 3u);
}

// The token comes from the block unless it is null there, and then from the environment. With no
// usable token the provider warns but still hands out a client, so the header is checked in those
// cases too.
TEST(ProviderTest, ConfigureBearerToken) {
  struct Case {
    std::string name;
    tf::Value bearer_token;
    std::optional<std::string> env_token;
    std::string want_authorization;
    bool want_warning;  // no credential at all
  };
  // An empty string in the block counts as set: it beats the variable's "env", sends "Bearer "
  // with nothing after it and draws the warning. Null is what lets the variable through, and an
  // empty variable ends up like an absent one.
  const std::vector<Case> cases = {
      {"block wins over env", tf::Value::String("blk"), "env", "Bearer blk", false},
      {"env when null", tf::Value::Null(kStr), "env", "Bearer env", false},
      {"empty block wins over env", tf::Value::String(""), "env", "Bearer ", true},
      {"empty env", tf::Value::Null(kStr), "", "Bearer ", true},
      {"neither", tf::Value::Null(kStr), std::nullopt, "Bearer ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv token("KESTRELON_API_TOKEN", c.env_token);
    // Cleared so that a URL set in the surrounding shell cannot change the outcome.
    ScopedEnv url("KESTRELON_API_URL", std::nullopt);
    Configured got = Configure(c.bearer_token);
    if (c.want_warning) {
      // Fatal, since the next line takes the first element.
      ASSERT_EQ(got.resp.diagnostics.size(), 1u);
      const tf::Diagnostic& d = got.resp.diagnostics[0];
      EXPECT_EQ(d.severity, tf::Severity::kWarning);
      EXPECT_EQ(d.summary, "Missing Kestrelon API credentials");
      // The message has to name each way to supply a credential; the rest of its wording is free.
      for (const char* name : {"bearer_token", "KESTRELON_API_TOKEN", "client_certificate"}) {
        EXPECT_NE(d.detail.find(name), std::string::npos) << name;
      }
    } else {
      EXPECT_TRUE(got.resp.diagnostics.empty());
    }
    ASSERT_NE(got.client, nullptr);
    api::Headers h = SentHeaders(got.client);
    // Comparing the full list of values also catches a header that was sent twice.
    EXPECT_EQ(h.Values("Authorization"), std::vector<std::string>{c.want_authorization});
    EXPECT_EQ(h.Values("X-Kestrelon-Api-Version"), std::vector<std::string>{"2023-11-01"});
    // "test" is the version that Configure gives the provider, and 1.11.4 the Terraform version it
    // puts in the request.
    EXPECT_EQ(h.Values("User-Agent"), std::vector<std::string>{"terraform-provider-kestrelon/test Terraform/1.11.4"});
  }
}

// Resources and data sources must get the same client object, so anything kept in it is shared by
// both.
TEST(ProviderTest, ConfigureSharesOneClient) {
  ScopedEnv url("KESTRELON_API_URL", std::nullopt);
  Configured got = Configure(tf::Value::String("t"));
  auto* ds = std::any_cast<calls::ClientPtr>(&got.resp.data_source_data);
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(got.client, nullptr);
  EXPECT_EQ(ds->get(), got.client.get());
}

// Without the variable, or with an empty one, the default URL applies. The client's server ends in
// a slash in each case, so "/base" becomes "/base/".
TEST(ProviderTest, ConfigureServerURL) {
  struct Case {
    std::optional<std::string> env;
    std::string want_server;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.kestrelon.io/api/"},
      {"", "https://api.kestrelon.io/api/"},
      {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base/"},
  };
  for (const auto& c : cases) {
    ScopedEnv url("KESTRELON_API_URL", c.env);
    Configured got = Configure(tf::Value::String("t"));
    ASSERT_NE(got.client, nullptr);
    EXPECT_EQ(got.client->server, c.want_server);
  }
}

// api_url wins over KESTRELON_API_URL; a URL that is not http(s) is refused
// at configure, naming where it came from.
TEST(ProviderTest, ConfigureAPIURLAttribute) {
  struct Case {
    std::string name;
    tf::Value api_url;
    std::optional<std::string> env;
    std::string want_server;  // empty: refused
    // An error in the attribute points at api_url. One from the environment has no place in the
    // configuration to point at, so it carries no path.
    std::string want_path;    // of the error; empty: no path
    std::string want_in_detail;
  };
  const tf::Value null = tf::Value::Null(kStr);
  const std::vector<Case> cases = {
      {"attribute wins over env", tf::Value::String("http://127.0.0.1:9/a/api"), "http://127.0.0.1:8/api",
       "http://127.0.0.1:9/a/api/", "", ""},
      {"env when null", null, "https://staging.example/api", "https://staging.example/api/", "", ""},
      {"upper-case scheme", tf::Value::String("HTTPS://h.example/api"), std::nullopt, "HTTPS://h.example/api/", "", ""},
      {"no scheme in attribute", tf::Value::String("api.kestrelon.io/api"), std::nullopt, "", "api_url",
       "The api_url attribute is \"api.kestrelon.io/api\", which must start with http:// or https://."},
      {"ftp in env", null, "ftp://h.example/api", "", "",
       "The KESTRELON_API_URL environment variable is \"ftp://h.example/api\", which must start with http:// or "
       "https://."},
      {"no host", tf::Value::String("https:///api"), std::nullopt, "", "api_url", "which has no host."},
      {"does not parse", tf::Value::String("http://h.example/%zz"), std::nullopt, "", "api_url",
       "which does not parse as a URL"},
      {"empty attribute", tf::Value::String(""), "http://127.0.0.1:8/api", "", "api_url",
       "which must start with http:// or https://."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv url("KESTRELON_API_URL", c.env);
    Configured got = Configure(tf::Value::String("t"), std::nullopt, {{"api_url", c.api_url}});
    if (!c.want_server.empty()) {
      EXPECT_TRUE(got.resp.diagnostics.empty());
      ASSERT_NE(got.client, nullptr);
      EXPECT_EQ(got.client->server, c.want_server);
      continue;
    }
    // A refused URL must leave no client behind, or later calls could go to a place the user did
    // not choose.
    EXPECT_EQ(got.client, nullptr);
    ASSERT_EQ(got.resp.diagnostics.size(), 1u);
    const tf::Diagnostic& d = got.resp.diagnostics[0];
    EXPECT_EQ(d.summary, "Invalid Kestrelon API URL");
    // The expected text may be a fragment, so that the parser's own wording is not pinned down.
    EXPECT_NE(d.detail.find(c.want_in_detail), std::string::npos) << d.detail;
    // Each refusal also quotes a well-formed URL for the user to go by.
    EXPECT_NE(d.detail.find("\"https://api.kestrelon.io/api\""), std::string::npos) << d.detail;
    EXPECT_EQ(d.path.has_value() ? d.path->String() : "", c.want_path);
  }
}

TEST(ProviderTest, ConfigureMaxRetries) {
  struct Case {
    std::string name;
    tf::Value max_retries;
    std::optional<std::string> env;
    std::string want_summary, want_path, want_detail;  // summary empty: accepted
  };
  // Terraform has a single number type, so nulls and unknowns for this integer attribute are made
  // with it.
  const tf::Type num = tf::Type::Number();
  // 10 is the last accepted value and 11 the first refused one. A bad attribute is an error even
  // when the variable holds a valid "1", and a good attribute hides a bad variable: "eleven" goes
  // unreported beside 10. The variable is quoted in its message because it is text; the
  // attribute's number is not.
  const std::vector<Case> cases = {
      {"attribute", tf::Value::Int64(3), std::nullopt, "", "", ""},
      {"attribute wins over a bad env", tf::Value::Int64(10), "eleven", "", "", ""},
      {"zero", tf::Value::Int64(0), std::nullopt, "", "", ""},
      {"env when null", tf::Value::Null(num), "2", "", "", ""},
      {"too many", tf::Value::Int64(11), "1", "Invalid Kestrelon API retry setting", "max_retries",
       "max_retries must be a whole number from 0 to 10, got 11"},
      {"negative", tf::Value::Int64(-1), std::nullopt, "Invalid Kestrelon API retry setting", "max_retries",
       "max_retries must be a whole number from 0 to 10, got -1"},
      {"bad env", tf::Value::Null(num), "x", "Invalid Kestrelon API retry setting", "",
       "KESTRELON_API_MAX_RETRIES must be a whole number from 0 to 10, got \"x\""},
      {"unknown", tf::Value::Unknown(num), std::nullopt, "Unknown Kestrelon max_retries", "max_retries",
       "The provider cannot connect to the Kestrelon API since the max_retries is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv url("KESTRELON_API_URL", std::nullopt);
    // Set for each case, also when absent, so that a value from the surrounding shell plays no
    // part.
    ScopedEnv retries("KESTRELON_API_MAX_RETRIES", c.env);
    Configured got = Configure(tf::Value::String("t"), std::nullopt, {{"max_retries", c.max_retries}});
    if (c.want_summary.empty()) {
      EXPECT_TRUE(got.resp.diagnostics.empty());
      EXPECT_NE(got.client, nullptr);
      continue;
    }
    EXPECT_EQ(got.client, nullptr);
    ASSERT_EQ(got.resp.diagnostics.size(), 1u);
    const tf::Diagnostic& d = got.resp.diagnostics[0];
    EXPECT_EQ(d.summary, c.want_summary);
    // The complete text is compared here, unlike in the URL test, so a change of wording has to be
    // made in both places.
    EXPECT_EQ(d.detail, c.want_detail);
    EXPECT_EQ(d.path.has_value() ? d.path->String() : "", c.want_path);
  }
}

TEST(ProviderTest, ConfigureRefusesUnknownValues) {
  const tf::Value known = tf::Value::String("x");
  const tf::Value unknown = tf::Value::Unknown(kStr);
  struct Case {
    std::string name;
    tf::Value bearer_token;
    // Absent means there is no client_certificate block at all, as opposed to a block with unknown
    // fields.
    std::optional<tf::Value> cert;
    std::string path, summary, detail;
  };
  // Several cases hold more than one unknown, yet exactly one error is expected, which fixes the
  // order of the checks: certificate, private key, team ID. The second case has an unknown token
  // as well, and the certificate is what gets reported, because a block takes precedence over the
  // token.
  const std::vector<Case> cases = {
      {"bearer token", unknown, std::nullopt, "bearer_token", "Unknown Kestrelon bearer_token",
       "The provider cannot connect to the Kestrelon API since the bearer_token is unknown"},
      {"certificate", unknown, Cert(unknown, unknown, unknown), "client_certificate.certificate",
       "Unknown Kestrelon client certificate",
       "The provider cannot connect to the Kestrelon API since the client_certificate certificate is unknown"},
      {"private key", known, Cert(known, unknown, unknown), "client_certificate.private_key",
       "Unknown Kestrelon client certificate private key",
       "The provider cannot connect to the Kestrelon API since the client_certificate private key is unknown"},
      {"team id", known, Cert(known, known, unknown), "client_certificate.team_id",
       "Unknown Kestrelon client certificate",
       "The provider cannot connect to the Kestrelon API with a client certificate since the team ID is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configured got = Configure(c.bearer_token, c.cert);
    ASSERT_EQ(got.resp.diagnostics.size(), 1u);
    const tf::Diagnostic& d = got.resp.diagnostics[0];
    EXPECT_EQ(d.severity, tf::Severity::kError);
    // Fatal, because the path is dereferenced next.
    ASSERT_TRUE(d.path.has_value());
    EXPECT_EQ(d.path->String(), c.path);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(d.detail, c.detail);
    // Neither resources nor data sources may receive a client built from undecided values.
    EXPECT_FALSE(got.resp.resource_data.has_value());
    EXPECT_FALSE(got.resp.data_source_data.has_value());
  }
}

// With a certificate block the token is ignored (even unknown), and a failed
// exchange is an error, never a client without credentials.
TEST(ProviderTest, ConfigureClientCertificateFailureIsAnError) {
  // A loopback address, so an attempt to reach the API would not leave the machine. The
  // certificate, key and team ID are unusable too, so the exchange cannot succeed.
  ScopedEnv url("KESTRELON_API_URL", "http://127.0.0.1:1/api");
  Configured got =
      Configure(tf::Value::Unknown(kStr),
                Cert(tf::Value::String("not a pem"), tf::Value::String("not a key"), tf::Value::String("not-a-uuid")));
  ASSERT_EQ(got.resp.diagnostics.size(), 1u);
  EXPECT_EQ(got.resp.diagnostics[0].summary, "Get API token with client certificate");
  // The exchange as a whole failed, so no single attribute is blamed.
  EXPECT_FALSE(got.resp.diagnostics[0].path.has_value());
  EXPECT_FALSE(got.resp.resource_data.has_value());
  EXPECT_FALSE(got.resp.data_source_data.has_value());
}

// A block whose whole value is unknown cannot be read into the model.
TEST(ProviderTest, ConfigureUnknownCertificateBlock) {
  const tf::Type object = ProviderSchema().ObjectType();
  Configured got = Configure(tf::Value::String("t"), tf::Value::Unknown(*object.Attribute("client_certificate")));
  // Asks for some error without fixing its text or number.
  EXPECT_TRUE(got.resp.diagnostics.HasError());
  EXPECT_FALSE(got.resp.resource_data.has_value());
}

// The two earlier values are stored under names that differ in case, and both must go: header
// names ignore case, so a leftover would travel beside the new token. Other headers stay as they
// were.
TEST(BearerTokenEditorTest, ReplacesEarlierValues) {
  api::Request req;
  req.header.Add("authorization", "Bearer old");
  req.header.Add("Authorization", "Basic x");
  req.header.Add("Accept", "application/json");
  EXPECT_TRUE(BearerTokenEditor("tok")(kCtx, req).ok());
  EXPECT_EQ(req.header.Values("Authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(req.header.Get("Accept"), "application/json");
}

// Registered constructors come in Terraform's order, each with its own
// fixed type name, and make fresh instances.
TEST(ProviderTest, ResourcesAndDataSourcesInOrder) {
  // Lists the names in the order they may appear. The check below accepts a part of this list, so
  // a resource that is not registered does not fail it, but a name missing from here does.
  const std::vector<std::string> resource_order = {"kestrelon_authority",
                                                   "kestrelon_provisioner",
                                                   "kestrelon_collection",
                                                   "kestrelon_collection_instance",
                                                   "kestrelon_attestation_authority",
                                                   "kestrelon_provisioner_webhook",
                                                   "kestrelon_device_collection",
                                                   "kestrelon_workload"};
  const std::vector<std::string> data_source_order = {
      "kestrelon_authority",           "kestrelon_provisioner",           "kestrelon_collection",
      "kestrelon_collection_instance", "kestrelon_attestation_authority", "kestrelon_provisioner_webhook"};

  // The names must appear in `order`, each once, without reordering.
  auto check = [](const std::vector<std::string>& names, const std::vector<std::string>& order) {
    // More names than the order holds would have to include a repeat or an unknown name.
    EXPECT_LE(names.size(), order.size());
    // The position only moves forward, which is what enforces the order. With the order A, B, C
    // the names A, C pass. For C, A the first leaves the position at 3, past the end, so A is not
    // found. A repeated A fails the same way, since the search starts after the first one.
    size_t at = 0;
    for (const auto& n : names) {
      while (at < order.size() && order[at] != n) ++at;
      EXPECT_LT(at, order.size()) << n << " is out of order or unknown";
      ++at;
    }
  };

  KestrelonProvider p("test");
  std::vector<std::string> names;
  for (const auto& make : p.Resources()) {
    auto r = make();
    ASSERT_NE(r, nullptr);
    // r is still alive here, so the second instance cannot have been given the same address by
    // chance; equal pointers would mean a shared object.
    EXPECT_NE(make().get(), r.get());
    tf::MetadataResponse m;
    // The provider's name is passed as "ignored" to show that type names are not built from it:
    // one that was would not match the list.
    r->Metadata(kCtx, {.provider_type_name = "ignored"}, m);
    names.push_back(m.type_name);
  }
  check(names, resource_order);

  // The list is reused, and the resource names left in it would break the order check for the data
  // sources.
  names.clear();
  for (const auto& make : p.DataSources()) {
    auto d = make();
    ASSERT_NE(d, nullptr);
    tf::MetadataResponse m;
    d->Metadata(kCtx, {.provider_type_name = "ignored"}, m);
    names.push_back(m.type_name);
  }
  check(names, data_source_order);
}

}  // namespace
}  // namespace kestrelon::provider
