// The pieces every resource and data source is built from: taking the
// shared client in Configure, describing the schema, reading models, checking
// an API call's outcome with the diagnostics users know, decoding the reply,
// and the trace lines. A resource file keeps only what is its own: type name,
// schema, model, conversions, the operation it calls, the statuses it
// accepts and its exact texts. See docs/design.md for a whole resource.
//
//   v20231101::Collection reply;
//   auto outcome = calls::HandleReply(
//       client_->GetCollection(ctx, slug, {}),
//       {.status = 200,
//        .not_found = calls::NotFound::kGone,
//        .client_error = {"Failed to read collection %s: %v", state.Slug.Display(), calls::kError},
//        .response_error = {"Request %q received status %d reading collection %s: %s",
//                           calls::kRequestID, calls::kStatus, state.Slug.Display(), calls::kAPIMessage},
//        .decode_error = {"Failed to unmarshal collection %s: %v", state.Slug.Display(), calls::kError}},
//       &reply, resp.diagnostics);
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "apiclient/v20231101/http.h"
#include "base/result.h"
#include "provider/descriptions/describe.h"
#include "provider/messages/format.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/log.h"
#include "tf/path.h"
#include "tf/resource.h"

namespace kestrelon::apiclient::v20231101 {
class Client;
}

namespace kestrelon::provider::calls {

using Client = apiclient::v20231101::Client;
// How the provider hands the client out, and how instances keep it.
using ClientPtr = std::shared_ptr<Client>;

inline constexpr std::string_view kClientErrorSummary = "Kestrelon API Client Error";
inline constexpr std::string_view kResponseErrorSummary = "Kestrelon API Response Error";
inline constexpr std::string_view kParseSpecSummary = "Parse Kestrelon OpenAPI spec";
inline constexpr std::string_view kProviderDataSummary = "Get Kestrelon API client from provider";
// The authority and provisioner resources report a wrong type with this.
inline constexpr std::string_view kUnexpectedConfigureTypeSummary = "Unexpected Resource Configure Type";
inline constexpr std::string_view kProviderDataDetail =
    "Expected *v20231101.Client, got: %T. Please report this issue to the provider developers.";

// ---- Configure ------------------------------------------------------------

// The client in the provider data. No data (Terraform's validate walk, an
// unconfigured provider): nullptr and no diagnostic. Data of another type:
// nullptr and an error with `summary` and kProviderDataDetail.
ClientPtr ClientFromProviderData(const tf::ProviderData& data, tf::Diagnostics& diags,
                                 std::string_view summary = kProviderDataSummary);

// The whole Configure of a resource or data source:
//   void Configure(const tf::Context&, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override {
//     calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
//   }
// `*client` is set only when the data holds a client.
void ConfigureClient(const tf::ProviderData& data, tf::Diagnostics& diags, ClientPtr* client,
                     std::string_view summary = kProviderDataSummary);

// First line of every operation that calls the API. Terraform configures the
// provider first, but an operation on an unconfigured instance must fail
// with a diagnostic rather than crash: "Unconfigured Kestrelon API Client".
bool RequireClient(const ClientPtr& client, tf::Diagnostics& diags);

// ---- Schema ---------------------------------------------------------------

// descriptions::Describe(component), or nullopt after adding an error with `summary` and
// the error's text.
std::optional<descriptions::Description> DescribeOrDiagnose(std::string_view component, tf::Diagnostics& diags,
                                                            std::string_view summary = kParseSpecSummary);

// ---- Models ---------------------------------------------------------------

// Reads plan, state or config whole into a model; appends the read's
// diagnostics and returns false when they hold an error.
template <class M>
bool ReadModel(const tf::Context& ctx, const tf::Data& from, const tf::FieldTable<M>& fields, M* model,
               tf::Diagnostics& diags) {
  tf::Diagnostics read = from.Get(ctx, fields, model);
  diags.Append(read);
  return !read.HasError();
}

// Writes the model as the new state and appends the write's diagnostics.
template <class M>
void WriteState(const tf::Context& ctx, tf::State& state, const tf::FieldTable<M>& fields, const M& model,
                tf::Diagnostics& diags) {
  diags.Append(state.Set(ctx, fields, model));
}

// ---- Messages -------------------------------------------------------------

// Values that only the outcome of a call knows; a Message names where they go.
enum class Slot {
  kRequestID,   // the response's "X-Request-Id" header, "" when missing
  kStatus,      // the status code
  kAPIMessage,  // messages::APIErrorMsg of the response body
  kError,       // the transport or decoding error (its message under %v)
};
inline constexpr Slot kRequestID = Slot::kRequestID;
inline constexpr Slot kStatus = Slot::kStatus;
inline constexpr Slot kAPIMessage = Slot::kAPIMessage;
inline constexpr Slot kError = Slot::kError;

// A format string with its arguments, rendered once the slots are known.
// Arguments are texts (say per placeholder: .ValueString() or .Display()),
// integers, booleans, errors or Slots, in the format's order.
class Message {
 public:
  Message() = default;
  template <class... Args>
  Message(std::string_view format, const Args&... args)  // NOLINT: brace-initialised in Expect
      : format_(format), args_{ToArg(args)...} {}

  struct SlotValues {
    std::string request_id;
    int status = 0;
    std::string api_message;
    base::Error error;
  };
  std::string Render(const SlotValues& values) const;
  bool empty() const { return format_.empty(); }

 private:
  using Arg = std::variant<messages::FormatArg, Slot>;
  template <class T>
  static Arg ToArg(const T& v) {
    if constexpr (std::is_same_v<T, Slot>) {
      return Arg(std::in_place_type<Slot>, v);
    } else {
      return Arg(std::in_place_type<messages::FormatArg>, messages::FormatArg(v));
    }
  }
  std::string format_;
  std::vector<Arg> args_;
};

// ---- One API call ---------------------------------------------------------

enum class NotFound {
  kError,  // 404 is an unexpected status like any other
  kGone,   // 404 means the object is gone: kNotFound, no diagnostic
};

// Which object a successful reply must be: its JSON member `member` (the
// identifier, e.g. "slug" or "id") must be a non-empty text, equal to `want`
// unless `want` is empty (a create whose identifier the platform assigns).
// A reply that decodes but is not that object (null, {}, another object) is
// then the call's decode error, so no state is written from it.
struct Identity {
  std::string member;
  std::string want = {};
  // Further members the reply must carry with exactly these values: a
  // create, whose id the platform assigns, checks the name it asked for.
  std::vector<std::pair<std::string, std::string>> also = {};
  // How the texts name the object, when set ("device collection"): "the
  // reply holds no device collection slug" for a reply that is no such
  // object, "the reply is for device collection %q, not %q" for another one.
  std::string object = {};
};

// What one call expects and the texts of its failures.
// An API member that the platform's messages may name, and the attribute a
// configuration writes it as.
struct MemberName {
  std::string_view member;  // "claims.maxTLSCertDuration"
  tf::Path path;            // claims.max_tls_cert_duration
};

// The member that `api_message` names (as a whole word; the longest when
// several do), or nullptr.
const MemberName* NamedMember(std::string_view api_message, const std::vector<MemberName>& members);

struct Expect {
  int status = 200;               // the success status
  std::vector<int> also_ok = {};  // further success statuses, rarely needed
  NotFound not_found = NotFound::kError;
  Message client_error;    // transport failure -> kClientErrorSummary
  Message response_error;  // any other status  -> kResponseErrorSummary
  Message decode_error;    // undecodable body  -> kClientErrorSummary
  // Checked by HandleReply / DecodeReply after decoding.
  std::optional<Identity> identity = std::nullopt;
  // Creates only: the object's `terraform import` ID (or its form), told
  // after a 409, which means the object already exists.
  std::string import_id = {};
  // A refusal that names one of these members also names its attribute, and
  // the diagnostic points at it.
  std::vector<MemberName> members = {};
};

// The sentences said after the fixed texts of a failed call, so that a user
// knows what to do; the fixed texts stay as they are for scripts that match
// them.
inline constexpr std::string_view kUnauthorizedHint =
    "The platform refused the provider's credentials: check bearer_token (or the KESTRELON_API_TOKEN environment "
    "variable), or client_certificate.";
inline constexpr std::string_view kUnreachableHint =
    "Check that the Kestrelon API is reachable at that URL: its base is the provider's api_url, or the "
    "KESTRELON_API_URL environment variable.";
// %q: the request's URL.
inline constexpr std::string_view kWrongBaseURLHint =
    "The request went to %q. If every object is reported missing, the provider's base URL may be wrong: check "
    "api_url (or KESTRELON_API_URL), which normally ends with the API's /api path.";
// %s: the import ID.
inline constexpr std::string_view kExistsHint =
    "The object already exists on the platform. To manage it with Terraform, import it instead: "
    "terraform import <resource address> %s";
inline constexpr std::string_view kMaybeWrongBaseURLSummary = "Kestrelon object not found";

// `text` and then `sentence`, with a full stop between them when `text` ends
// without one.
std::string WithSentence(std::string text, std::string_view sentence);

// Terraform finds the line of a nested attribute only through blocks: for
// one inside an object attribute (a provisioner's claims, a workload's
// key_info) it would show the whole resource. At plan time the diagnostics
// point at the top-level attribute that holds the value, and say where
// inside it is.
tf::Diagnostics AtTopLevel(const tf::Diagnostics& diags);

// The sentence for a reply: a 401 names the credentials; a 404 that came
// before any other reply through the provider's transport suspects the base
// URL and shows the request's. "" otherwise.
std::string StatusHint(const apiclient::v20231101::Response& response);

// Whether one identifying member holds a non-empty text equal to `want`
// (any, when `want` is empty); the error says why not, naming the object as
// `object` does when it is set (see Identity::object).
base::Status CheckMember(const std::optional<std::string>& got, std::string_view member, std::string_view want,
                         std::string_view object = {});

// Whether the decoded reply `record` (decoded from `body`) is the object
// `identity` asks for; the error says why not. Read from the record, so the
// reply is parsed once.
template <class R>
base::Status CheckIdentity(std::string_view body, const R& record, const Identity& identity) {
  const bool object = apiclient::v20231101::IsObjectText(body);
  // An object named in the texts: what is no object holds no identifier.
  if (!object && identity.object.empty()) return base::Error{"the reply is not an object"};
  // Unqualified: the API's types that are no records bring their own.
  auto member = [&](std::string_view key) { return object ? TextMember(record, key) : std::nullopt; };
  if (auto st = CheckMember(member(identity.member), identity.member, identity.want, identity.object); !st.ok())
    return st;
  for (const auto& [name, want] : identity.also) {
    if (auto st = CheckMember(member(name), name, want); !st.ok()) return st;
  }
  return {};
}

enum class Outcome { kOk, kNotFound, kFailed };

// Checks the outcome of a call without decoding (Delete): a transport error
// adds client_error; a success status gives kOk; 404 with kGone gives
// kNotFound (with a warning naming the URL while no other reply has come,
// since a wrong base URL would otherwise empty the state silently); anything
// else adds response_error (whose API message is
// messages::kReadResponseFailed when the body broke off). Returns kFailed
// after adding a diagnostic. The hints above follow the texts.
Outcome CheckReply(const base::Result<apiclient::v20231101::Response>& result, const Expect& expect,
                   tf::Diagnostics& diags);

// Renders a response error for `response` (for callers that check statuses
// themselves).
std::string ResponseErrorDetail(const apiclient::v20231101::Response& response, const Message& message);

// Adds decode_error with `error` in its kError slot.
void AddDecodeError(const Message& decode_error, const base::Error& error, tf::Diagnostics& diags);

// Decodes a JSON body into an API record; a body that broke off, a failure
// to decode, or (with `identity`) a reply that is not the object asked for
// adds decode_error with the error and returns false.
template <class R>
bool DecodeReply(const apiclient::v20231101::Response& response, const Message& decode_error, R* out,
                 tf::Diagnostics& diags, const std::optional<Identity>& identity = std::nullopt) {
  if (response.body_error) {
    AddDecodeError(decode_error, *response.body_error, diags);
    return false;
  }
  base::Status st = apiclient::v20231101::Unmarshal(response.body, out);
  if (st.ok() && identity) st = CheckIdentity(response.body, *out, *identity);
  if (st.ok()) return true;
  AddDecodeError(decode_error, st.error(), diags);
  return false;
}

// CheckReply, then DecodeReply on success: kOk only with *out filled (and,
// with expect.identity, naming the object asked for).
template <class R>
Outcome HandleReply(const base::Result<apiclient::v20231101::Response>& result, const Expect& expect, R* out,
                    tf::Diagnostics& diags) {
  Outcome outcome = CheckReply(result, expect, diags);
  if (outcome != Outcome::kOk) return outcome;
  return DecodeReply(result.value(), expect.decode_error, out, diags, expect.identity) ? Outcome::kOk
                                                                                       : Outcome::kFailed;
}

// ---- Logging --------------------------------------------------------------

// One formatted trace line ("read collection %q resource").
template <class... Args>
void Trace(const tf::Context& ctx, std::string_view format, const Args&... args) {
  if (tf::log::Enabled(tf::log::Level::kTrace)) tf::log::Trace(ctx, messages::Sprintf(format, args...));
}

// A request body's JSON text as the whole message, with the named members
// (secrets) removed at any depth. A body that cannot be encoded is not logged.
void LogBody(const tf::Context& ctx, tf::log::Level level, const base::Result<std::string>& json,
             const std::vector<std::string>& secret_members = {});
template <class R>
void TraceBody(const tf::Context& ctx, const R& body, const std::vector<std::string>& secret_members = {}) {
  if (tf::log::Enabled(tf::log::Level::kTrace))
    LogBody(ctx, tf::log::Level::kTrace, apiclient::v20231101::Marshal(body), secret_members);
}
template <class R>
void DebugBody(const tf::Context& ctx, const R& body, const std::vector<std::string>& secret_members = {}) {
  if (tf::log::Enabled(tf::log::Level::kDebug))
    LogBody(ctx, tf::log::Level::kDebug, apiclient::v20231101::Marshal(body), secret_members);
}

// ---- Import ---------------------------------------------------------------

// The import ID split at every "/" ("a//b" gives three parts, "" gives one).
std::vector<std::string> SplitImportID(std::string_view id);

}  // namespace kestrelon::provider::calls
