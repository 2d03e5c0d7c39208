/*
 * Checks the steps that resources and data sources share: getting the client from the provider,
 * moving models in and out of plans and state, judging replies, splitting import IDs and logging
 * bodies. An Expect value describes one call, with its success statuses, message templates and the
 * identity wanted back. CheckReply judges status and transport from it, and HandleReply goes on to
 * decode the body and confirm that it is the object asked for. Most cases pass in replies built by
 * hand, and one sends a request through a real client with a fake transport.
 */
#include "provider/calls/lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/v20231101/client.h"

namespace kestrelon::provider::calls {
namespace {

namespace api = apiclient::v20231101;

const tf::Context kCtx = tf::Context::Background();

// Answers every request with one canned response (or transport error) and
// keeps the requests it saw.
class FakeDoer : public api::HttpRequestDoer {
 public:
  // The request is recorded before the error is considered, so a test can inspect what was sent
  // even when the transport fails. A set error takes precedence over the response.
  base::Result<api::Response> Do(const base::Context&, const api::Request& request) override {
    requests.push_back(request);
    if (error) return *error;
    return response;
  }
  api::Response response;
  std::optional<base::Error> error;
  std::vector<api::Request> requests;
};

api::Response Reply(int status, std::string body, std::string request_id = "") {
  api::Response r;
  r.status_code = status;
  r.body = std::move(body);
  // Without an ID the header stays absent, and messages then show Request "".
  if (!request_id.empty()) r.header.Set("X-Request-Id", request_id);
  return r;
}

// A reply whose body broke off after `partial`.
api::Response CutOff(int status, std::string partial, std::string request_id = "") {
  // The status, headers and partial body are all kept beside the error, because the status alone
  // can still decide the outcome.
  api::Response r = Reply(status, std::move(partial), std::move(request_id));
  r.body_error = base::Error{"Get \"http://x/collections/devices\": transfer closed with 90 bytes remaining to read"};
  return r;
}

// The collection read of the design notes: display form in %s slots.
Expect ReadCollection(NotFound not_found, std::string slug_asked = "devices") {
  // The display form carries its own quotes, so a %s slot prints "devices" with them.
  const std::string slug = tf::String::Of("devices").Display();
  // kError, kRequestID, kStatus and kAPIMessage mark slots that are filled in when a reply is
  // judged. The identity takes the plain slug rather than the display form, since it is compared
  // with the decoded member.
  return {.status = 200,
          .not_found = not_found,
          .client_error = {"Failed to read collection %s: %v", slug, kError},
          .response_error = {"Request %q received status %d reading collection %s: %s", kRequestID, kStatus, slug,
                             kAPIMessage},
          .decode_error = {"Failed to unmarshal collection %s: %v", slug, kError},
          .identity = Identity{"slug", slug_asked}};
}

// Runs through the possible outcomes of one read. not_found decides what a 404 means: kGone
// reports it as an outcome without a diagnostic, and kError makes it a failure.
TEST(HandleReplyTest, Outcomes) {
  struct Case {
    std::string name;
    base::Result<api::Response> result;
    NotFound not_found;
    Outcome want;
    std::string summary;  // empty: no diagnostic
    std::string detail;
  };
  // Order matters for broken-off bodies: the 404 is settled by status alone, the 500 does not show
  // the fragment, and the 200 reports the transfer error instead of the JSON error its fragment
  // would cause. The identity check must read duplicates as the decoder does; with "other" then
  // "devices" the record holds "devices", so a check on the first would refuse a good reply.
  const std::vector<Case> cases = {
      {"ok", Reply(200, R"({"slug":"devices","instanceCount":3})"), NotFound::kGone, Outcome::kOk, "", ""},
      {"resource read 404", Reply(404, R"({"message":"not found"})"), NotFound::kGone, Outcome::kNotFound, "", ""},
      {"data source 404", Reply(404, R"({"message":"not found"})", "req-1"), NotFound::kError, Outcome::kFailed,
       "Kestrelon API Response Error",
       R"(Request "req-1" received status 404 reading collection "devices": not found)"},
      {"no request id", Reply(500, R"({"message":"boom"})"), NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Response Error", R"(Request "" received status 500 reading collection "devices": boom)"},
      {"body not JSON", Reply(502, "upstream timeout", "r"), NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Response Error",
       R"(Request "r" received status 502 reading collection "devices": upstream timeout)"},
      {"transport", base::Error{"dial tcp 127.0.0.1:1: connection refused"}, NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Client Error",
       R"(Failed to read collection "devices": dial tcp 127.0.0.1:1: connection refused)"},
      {"undecodable", Reply(200, R"({"slug":7})"), NotFound::kGone, Outcome::kFailed, "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": json: cannot unmarshal number into Go struct field "
       "Collection.slug of type string"},
      {"not JSON at all", Reply(200, "<html>"), NotFound::kGone, Outcome::kFailed, "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": invalid character '<' looking for beginning of value"},
      // A reply that decodes but is not the object asked for.
      {"null", Reply(200, "null"), NotFound::kGone, Outcome::kFailed, "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": the reply is not an object"},
      {"empty object", Reply(200, " {} "), NotFound::kGone, Outcome::kFailed, "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": the reply has no \"slug\""},
      {"empty identifier", Reply(200, R"({"slug":"","instanceCount":3})"), NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Client Error", "Failed to unmarshal collection \"devices\": the reply has no \"slug\""},
      {"another object", Reply(200, R"({"slug":"other","instanceCount":3})"), NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": the reply is for slug \"other\", not \"devices\""},
      {"last duplicate wins, as in decoding", Reply(200, R"({"slug":"other","slug":"devices","instanceCount":3})"),
       NotFound::kGone, Outcome::kOk, "", ""},
      // A body that broke off after the status and headers.
      {"cut-off 500", CutOff(500, R"({"mess)", "r5"), NotFound::kGone, Outcome::kFailed, "Kestrelon API Response Error",
       R"(Request "r5" received status 500 reading collection "devices": Failed to read Kestrelon API response)"},
      {"cut-off 200", CutOff(200, R"({"slug":"devices")"), NotFound::kGone, Outcome::kFailed,
       "Kestrelon API Client Error",
       "Failed to unmarshal collection \"devices\": Get \"http://x/collections/devices\": transfer closed with 90 "
       "bytes remaining to read"},
      {"cut-off 404 on a resource read", CutOff(404, R"({"mess)"), NotFound::kGone, Outcome::kNotFound, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tf::Diagnostics diags;
    // Fresh for each case, so a value left by an earlier row cannot make a later one pass.
    api::Collection record;
    EXPECT_EQ(HandleReply(c.result, ReadCollection(c.not_found), &record, diags), c.want);
    if (c.summary.empty()) {
      EXPECT_TRUE(diags.empty());
    } else {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].severity, tf::Severity::kError);
      EXPECT_EQ(diags[0].summary, c.summary);
      EXPECT_EQ(diags[0].detail, c.detail);
      // The Expect lists no API members, so there is no attribute to point at.
      EXPECT_FALSE(diags[0].path.has_value());
    }
    // The record is examined only on success. Each successful row therefore has to carry the slug
    // "devices" and a count of 3.
    if (c.want == Outcome::kOk) {
      EXPECT_EQ(record.slug, "devices");
      EXPECT_EQ(record.instance_count, 3);
    }
  }
}

// Judges the status without decoding a body, as suits calls whose reply holds nothing to keep.
TEST(CheckReplyTest, StatusesAndTexts) {
  const std::string id = tf::String::Of("my-id").Display();
  struct Case {
    Expect expect;
    int status;
    Outcome want;
    std::string detail;
  };
  // The rows leave not_found unset, and the 404 on delete shows that the default treats it as an
  // error. A success needs no templates, which is why some rows give only statuses.
  const std::vector<Case> cases = {
      // Delete: 204 only; 404 is an error that keeps the state.
      {{.status = 204,
        .response_error = {"Request %q received status %d deleting authority %s: %s", kRequestID, kStatus, id,
                           kAPIMessage}},
       404,
       Outcome::kFailed,
       R"(Request "" received status 404 deleting authority "my-id": gone)"},
      {{.status = 204}, 204, Outcome::kOk, ""},
      // A second success status.
      {{.status = 204, .also_ok = {200}}, 200, Outcome::kOk, ""},
      // A display form in a %q slot is quoted twice.
      {{.status = 201,
        .response_error = {"Request %q received status %d creating collection %q: %s", kRequestID, kStatus, id,
                           kAPIMessage}},
       409,
       Outcome::kFailed,
       R"(Request "" received status 409 creating collection "\"my-id\"": gone)"},
      // Texts without the request ID.
      {{.status = 201,
        .response_error = {"Received status %d creating attestation authority %q: %s", kStatus, "aa", kAPIMessage}},
       400,
       Outcome::kFailed,
       R"(Received status 400 creating attestation authority "aa": gone)"},
  };
  for (const auto& c : cases) {
    tf::Diagnostics diags;
    EXPECT_EQ(CheckReply(Reply(c.status, R"({"message":"gone"})"), c.expect, diags), c.want) << c.status;
    if (c.detail.empty()) {
      EXPECT_TRUE(diags.empty());
    } else {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].detail, c.detail);
    }
  }
}

// A refusal that names an API member also names the attribute, and points at it.
TEST(CheckReplyTest, RefusalNamesTheAttribute) {
  // Maps names as the API spells them to attribute paths. The second name is a prefix of the
  // third, so the table can show that the longest whole-word match wins: a message about
  // claims.maxTLSCertDurationX must point at "other".
  const Expect create = {
      .status = 201,
      .response_error = {"Request %q received status %d: %s", kRequestID, kStatus, kAPIMessage},
      .members = {{"adminEmails", tf::Path::Root("admin_emails")},
                  {"claims.maxTLSCertDuration", tf::Path::Root("claims").AtName("max_tls_cert_duration")},
                  {"claims.maxTLSCertDurationX", tf::Path::Root("other")}}};
  struct Case {
    std::string message;
    std::string detail;  // "": no attribute named
    std::string path;
  };
  // A full stop after a name still ends the word, as in "adminEmails.", whereas a letter before or
  // after it does not. An empty detail skips the text comparison, so those rows check just the
  // path.
  const Case cases[] = {
      {"claims.maxTLSCertDuration is not a valid duration: 24 hours",
       "Request \"\" received status 422: claims.maxTLSCertDuration is not a valid duration: 24 hours. The "
       "configuration writes claims.maxTLSCertDuration as claims.max_tls_cert_duration.",
       "claims.max_tls_cert_duration"},
      {"adminEmails must hold at least one e-mail address",
       "Request \"\" received status 422: adminEmails must hold at least one e-mail address. The configuration "
       "writes adminEmails as admin_emails.",
       "admin_emails"},
      {"invalid value for adminEmails.", "", "admin_emails"},
      // The longest name that the text holds as a whole word.
      {"claims.maxTLSCertDurationX is wrong", "", "other"},
      // Inside a longer word, or no member at all: the text stays as it is.
      {"myadminEmails is wrong", "Request \"\" received status 422: myadminEmails is wrong", ""},
      {"adminEmailsList is wrong", "Request \"\" received status 422: adminEmailsList is wrong", ""},
      {"boom", "Request \"\" received status 422: boom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    tf::Diagnostics diags;
    // The message is pasted into the JSON unescaped, so the texts in the table must not contain
    // quotes or backslashes.
    EXPECT_EQ(CheckReply(Reply(422, R"({"message":")" + c.message + R"("})"), create, diags), Outcome::kFailed);
    ASSERT_EQ(diags.size(), 1u);
    if (!c.detail.empty()) {
      EXPECT_EQ(diags[0].detail, c.detail);
    }
    if (c.path.empty()) {
      EXPECT_FALSE(diags[0].path.has_value());
    } else {
      // Stops here when there is no path, because the next line dereferences it.
      ASSERT_TRUE(diags[0].path.has_value());
      EXPECT_EQ(diags[0].path->String(), c.path);
    }
  }
}

// The sentence after the fixed text says what to do.
TEST(CheckReplyTest, HintsAfterTheText) {
  // The base for each row. import_id is the plain identifier, since it ends up in a command that
  // the user can copy.
  const Expect create = {.status = 201,
                         .client_error = {"Failed to create collection %q: %v", "devs", kError},
                         .response_error = {"Request %q received status %d creating collection %q: %s", kRequestID,
                                            kStatus, "devs", kAPIMessage},
                         .import_id = "devs"};
  const std::string url = "http://127.0.0.1:9/collections/devs";
  // `first`: the transport marked it as a 404 before any other reply.
  auto at = [&](int status, bool first = false) {
    api::Response r = Reply(status, R"({"message":"m"})");
    r.url = url;
    r.endpoint_unconfirmed = first;
    return r;
  };
  // Sets the flag that tells a connection never made from one lost later. The hint about settings
  // depends on this flag, not on the wording of the error, as the last two rows show.
  auto unreachable = [](std::string text) {
    base::Error e{std::move(text)};
    e.unreachable = true;
    return e;
  };
  struct Case {
    std::string name;
    base::Result<api::Response> result;
    NotFound not_found;
    tf::Severity severity;
    std::string summary, detail;  // summary empty: no diagnostic
  };
  // Ends in a full stop that the templates lack, because one is put after the message when a hint
  // follows. The rows without a hint spell out their text and end in a bare "m".
  const std::string text = R"(Request "" received status %d creating collection "devs": m.)";
  auto with = [&](int status) { return messages::Sprintf(text, status); };
  // Begins with a space because it is appended directly to the sentence before it, for the error
  // and the warning alike.
  const std::string wrong_base =
      " The request went to \"http://127.0.0.1:9/collections/devs\". If every object is reported missing, the "
      "provider's base URL may be wrong: check api_url (or KESTRELON_API_URL), which normally ends with the API's "
      "/api path.";
  // The unconfirmed mark matters only together with a 404: the 500 row sets it and gets no hint.
  // On a read the same 404 yields a warning rather than an error, since the object is dropped from
  // the state, and once another reply has confirmed the address it yields no diagnostic.
  const std::vector<Case> cases = {
      {"401 names the credentials", at(401), NotFound::kError, tf::Severity::kError, "Kestrelon API Response Error",
       with(401) + " The platform refused the provider's credentials: check bearer_token (or the "
                   "KESTRELON_API_TOKEN environment variable), or client_certificate."},
      {"409 on create gives the import", at(409), NotFound::kError, tf::Severity::kError,
       "Kestrelon API Response Error",
       with(409) + " The object already exists on the platform. To manage it with Terraform, import it instead: "
                   "terraform import <resource address> devs"},
      {"first 404 suspects the base URL", at(404, true), NotFound::kError, tf::Severity::kError,
       "Kestrelon API Response Error", with(404) + wrong_base},
      {"404 after another reply is plain", at(404), NotFound::kError, tf::Severity::kError,
       "Kestrelon API Response Error", R"(Request "" received status 404 creating collection "devs": m)"},
      {"first 404 on a read warns", at(404, true), NotFound::kGone, tf::Severity::kWarning,
       "Kestrelon object not found",
       "The platform answered 404 Not Found, so the object is removed from the state." + wrong_base},
      {"404 on a read after another reply is silent", at(404), NotFound::kGone, tf::Severity::kError, "", ""},
      {"500 has no hint", at(500, true), NotFound::kError, tf::Severity::kError, "Kestrelon API Response Error",
       R"(Request "" received status 500 creating collection "devs": m)"},
      {"an unreachable API names the settings",
       unreachable(R"(Post "http://127.0.0.1:9/collections": Could not connect to server)"), NotFound::kError,
       tf::Severity::kError, "Kestrelon API Client Error",
       R"(Failed to create collection "devs": Post "http://127.0.0.1:9/collections": Could not connect to server. )"
       "Check that the Kestrelon API is reachable at that URL: its base is the provider's api_url, or the "
       "KESTRELON_API_URL environment variable."},
      {"a connection lost after sending is not about the URL",
       base::Error{R"(Post "http://127.0.0.1:9/collections": EOF)"}, NotFound::kError, tf::Severity::kError,
       "Kestrelon API Client Error",
       R"(Failed to create collection "devs": Post "http://127.0.0.1:9/collections": EOF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that setting not_found for one row does not carry over to the next.
    Expect expect = create;
    expect.not_found = c.not_found;
    tf::Diagnostics diags;
    (void)CheckReply(c.result, expect, diags);
    // A row without a summary expects silence, and there is then no diagnostic to index below.
    if (c.summary.empty()) {
      EXPECT_TRUE(diags.empty());
      continue;
    }
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].severity, c.severity);
    EXPECT_EQ(diags[0].summary, c.summary);
    EXPECT_EQ(diags[0].detail, c.detail);
  }
}

// The slash in the slug shows both directions: the URL must carry it as %2F so that it stays one
// path segment, while the identity check compares the plain "a/b" with the reply.
TEST(HandleReplyTest, ThroughTheClient) {
  auto doer = std::make_shared<FakeDoer>();
  // The reply has to repeat the slug that was asked for, or the identity check would turn this
  // success into a failure.
  doer->response = Reply(200, R"({"slug":"a/b","displayName":"Devices"})");
  auto client = api::NewClient("http://127.0.0.1:1/api", {api::WithHTTPClient(doer)});
  ASSERT_TRUE(client.ok());
  tf::Diagnostics diags;
  api::Collection record;
  EXPECT_EQ(
      HandleReply((*client)->GetCollection(kCtx, "a/b", {}), ReadCollection(NotFound::kGone, "a/b"), &record, diags),
      Outcome::kOk);
  EXPECT_EQ(record.display_name, "Devices");
  // Guards the index below and shows that the call made a single request.
  ASSERT_EQ(doer->requests.size(), 1u);
  EXPECT_EQ(doer->requests[0].url, "http://127.0.0.1:1/api/collections/a%2Fb");
}

// Missing provider data is not an error: the client stays null and nothing is reported, which
// leaves RequireClient to complain when a call is actually made. Data of another type is reported
// at once.
TEST(ConfigureClientTest, ProviderData) {
  // Makes no requests here. Only the pointer is compared, to show that the same client comes back.
  auto client = std::make_shared<api::Client>();
  struct Case {
    std::string name;
    tf::ProviderData data;
    std::string summary;
    bool want_client;
    std::string want_summary;  // empty: no diagnostic
  };
  // The type held must be ClientPtr itself, so even a raw pointer to the right class is refused.
  // The last field is the summary expected, which follows the one passed in.
  const std::vector<Case> cases = {
      {"no data", tf::ProviderData(), std::string(kProviderDataSummary), false, ""},
      {"client", tf::ProviderData(ClientPtr(client)), std::string(kProviderDataSummary), true, ""},
      {"wrong type", tf::ProviderData(std::string("x")), std::string(kProviderDataSummary), false,
       "Get Kestrelon API client from provider"},
      {"wrong type, resource summary", tf::ProviderData(42), std::string(kUnexpectedConfigureTypeSummary), false,
       "Unexpected Resource Configure Type"},
      // A raw pointer is not what the provider hands out.
      {"raw pointer", tf::ProviderData(client.get()), std::string(kProviderDataSummary), false,
       "Get Kestrelon API client from provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientPtr got;
    tf::Diagnostics diags;
    ConfigureClient(c.data, diags, &got, c.summary);
    EXPECT_EQ(got.get(), c.want_client ? client.get() : nullptr);
    if (c.want_summary.empty()) {
      EXPECT_TRUE(diags.empty());
      continue;
    }
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].summary, c.want_summary);
    // Taken from the helper because the name of a C++ type is not fixed across toolchains. The
    // name of the client type is pinned separately after the loop.
    const std::string type = tf::ProviderDataTypeName(c.data);
    EXPECT_EQ(diags[0].detail,
              "Expected *v20231101.Client, got: " + type + ". Please report this issue to the provider developers.");
  }
  EXPECT_EQ(tf::ProviderDataTypeName(tf::ProviderData(ClientPtr(client))), "*v20231101.Client");
}

// Complements ConfigureClient, which accepts missing data silently: without this step a null
// client would be dereferenced by the first API call.
TEST(RequireClientTest, FailsWithoutClient) {
  tf::Diagnostics diags;
  EXPECT_TRUE(RequireClient(std::make_shared<api::Client>(), diags));
  EXPECT_TRUE(diags.empty());
  EXPECT_FALSE(RequireClient(nullptr, diags));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_TRUE(diags.HasError());
}

TEST(DescribeOrDiagnoseTest, SummaryAndError) {
  tf::Diagnostics diags;
  auto found = DescribeOrDiagnose("collection", diags);
  ASSERT_TRUE(found.has_value());
  // The wording comes from the API description and may change, so the test asks only for some
  // text.
  EXPECT_FALSE(found->description.empty());
  EXPECT_TRUE(diags.empty());

  // Both failures go into the same list, in order. The first uses the default summary and the
  // second its own, while the detail names the schema in question.
  EXPECT_FALSE(DescribeOrDiagnose("nope", diags).has_value());
  EXPECT_FALSE(DescribeOrDiagnose("nope", diags, "Parse Kestrelon OpenAPI authority schema").has_value());
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].summary, "Parse Kestrelon OpenAPI spec");
  EXPECT_EQ(diags[0].detail, R"(no schema found for "nope" in OpenAPI spec)");
  EXPECT_EQ(diags[1].summary, "Parse Kestrelon OpenAPI authority schema");
}

TEST(ModelHelpersTest, ReadAndWrite) {
  struct M {
    tf::String name;
  };
  // One table ties each attribute name to its member and serves both directions, so reading and
  // writing cannot disagree about the mapping.
  const tf::FieldTable<M> fields = {tf::Field("name", &M::name)};
  tf::Schema schema;
  // Must be set before ObjectType() is called below, since the object type is derived from the
  // attributes.
  schema.attributes = {tf::StringAttribute("name").Required()};

  tf::Plan plan(&schema, tf::Value::Object(schema.ObjectType(), {{"name", tf::Value::String("n")}}));
  M m;
  tf::Diagnostics diags;
  ASSERT_TRUE(ReadModel(kCtx, plan, fields, &m, diags));
  EXPECT_EQ(m.name, tf::String::Of("n"));

  // Starts as null, so that a set state with the value "n" can only come from WriteState.
  tf::State state(&schema, tf::Value::Null(schema.ObjectType()));
  WriteState(kCtx, state, fields, m, diags);
  EXPECT_TRUE(state.WasSet());
  EXPECT_EQ(*state.Raw().Attribute("name"), tf::Value::String("n"));

  // A null object cannot be read whole; the read's error is appended.
  tf::Plan null_plan(&schema, tf::Value::Null(schema.ObjectType()));
  EXPECT_FALSE(ReadModel(kCtx, null_plan, fields, &m, diags));
  EXPECT_TRUE(diags.HasError());
}

// Splits at each slash and keeps empty parts, so n slashes give n + 1 parts and "" gives one empty
// part. A caller can thus check the number of parts and spot a blank one, as in "a//b".
TEST(SplitImportIDTest, Table) {
  struct Case {
    std::string id;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a1/p1/hook1", {"a1", "p1", "hook1"}},
      {"devices", {"devices"}},
      {"", {""}},
      {"a//b", {"a", "", "b"}},
      {"/x/", {"", "x", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitImportID(c.id), c.want) << c.id;
}

}  // namespace
}  // namespace kestrelon::provider::calls

namespace kestrelon::provider::calls {
namespace {

// Captures what the process writes to stderr (where the provider log goes)
// while it lives.
class CapturedStderr {
 public:
  // Works on the file descriptor, so it catches output however the process writes it. Flushing
  // first sends text that is already buffered to the real stderr instead of the capture.
  CapturedStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    // A duplicate of the real stderr, kept open so that Take can put it back after descriptor 2
    // has been redirected.
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  // Ends the capture and returns the text. Call it exactly once, as it restores stderr and closes
  // both the saved descriptor and the temporary file.
  std::string Take() {
    // Has to come before descriptor 2 is restored, or text still in the buffer would go to the
    // real stderr and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::string out;
    // The duplicated descriptor shares its position with file_, so after the writes it stands at
    // the end and a read would return nothing.
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// Logs a body full of secrets and one without, then searches the captured text. The secret values
// are distinctive, so that finding one can only mean a leak.
TEST(LogTest, BodiesLoseTheirSecrets) {
  api::ProvisionerWebhook body;
  body.name = "hook";
  body.secret = "s3cr3t-value";
  body.bearer_token = "t0ken-value";
  body.basic_auth = api::BasicAuth{.password = "pa55word", .username = "user"};

  CapturedStderr captured;
  // The names are the JSON members, such as bearerToken, and not the C++ fields. Naming basicAuth
  // removes the whole nested object, which is why the user name must be missing from the log as
  // well as the password.
  TraceBody(kCtx, body, {"bearerToken", "secret", "basicAuth"});
  DebugBody(kCtx, api::Collection{.display_name = "Devices", .slug = "devices"});
  Trace(kCtx, "read webhook %q resource", "hook");
  const std::string log = captured.Take();

  EXPECT_NE(log.find("hook"), std::string::npos) << log;
  for (const char* secret : {"s3cr3t-value", "t0ken-value", "pa55word", "user"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked: " << log;
  }
  // Shows that DebugBody logs at debug level, and the next check that a body without secrets is
  // written with its values.
  EXPECT_NE(log.find(R"("@level":"debug")"), std::string::npos) << log;
  EXPECT_NE(log.find("Devices"), std::string::npos) << log;
  // The backslashes are really in the log: each entry is JSON, so the quotes that %q adds are
  // escaped inside the message string.
  EXPECT_NE(log.find(R"(read webhook \"hook\" resource)"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrelon::provider::calls
