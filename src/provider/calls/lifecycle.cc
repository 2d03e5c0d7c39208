/*
 * Turns the results of API calls into an Outcome for the caller and diagnostics for the user.
 * CheckReply sorts a result into transport failure, success, gone or refusal; it renders the
 * caller's Message with the values the call produced and lets WithSentence add hints on what to do
 * next. The other functions serve the steps around a call: taking the client from the provider
 * data, checking a decoded reply's identity, logging bodies and splitting import IDs. They keep no
 * state between calls, apart from a type name registered once at start-up.
 */
#include "provider/calls/lifecycle.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "apiclient/v20231101/gojson.h"
#include "provider/messages/errors.h"

namespace kestrelon::provider::calls {

namespace {

// Messages name our client type as the API's other tools do.
const bool kClientTypeNamed = [] {
  // Runs as part of static initialization; the bool exists to give the call a place to run, and
  // ClientFromProviderData mentions it so that it counts as used.
  tf::RegisterProviderDataTypeName(typeid(ClientPtr), "*v20231101.Client");
  return true;
}();

}  // namespace

// Joins "status 401" and "Check it." into "status 401. Check it."; text that already ends a
// sentence gets just the space. An empty sentence changes nothing, so callers can pass a hint
// without testing it, and an empty text yields the sentence alone.
std::string WithSentence(std::string text, std::string_view sentence) {
  if (sentence.empty()) return text;
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  if (!text.empty()) text += ' ';
  text += sentence;
  return text;
}

tf::Diagnostics AtTopLevel(const tf::Diagnostics& diags) {
  tf::Diagnostics out;
  for (const tf::Diagnostic& d : diags) {
    tf::Diagnostic moved = d;
    // A path of two steps, such as max_tls_cert_duration inside claims, is cut to claims.
    // Diagnostics with one step or no path pass through unchanged.
    if (d.path && d.path->steps().size() > 1) {
      moved.path = tf::Path::Root(d.path->steps()[0].name);
      const std::string at = d.path->String();
      // The full path is added to the detail unless the detail already mentions it, so it is not
      // said twice.
      if (moved.detail.find(at) == std::string::npos) moved.detail = WithSentence(moved.detail, "At " + at + ".");
    }
    out.Append(moved);
  }
  return out;
}

std::string StatusHint(const apiclient::v20231101::Response& response) {
  if (response.status_code == 401) return std::string(kUnauthorizedHint);
  // CheckReply relies on this being empty for an ordinary 404: a non-empty hint is what makes it
  // warn about a missing object.
  if (response.status_code == 404 && response.endpoint_unconfirmed && !response.url.empty()) {
    return messages::Sprintf(kWrongBaseURLHint, response.url);
  }
  return "";
}

ClientPtr ClientFromProviderData(const tf::ProviderData& data, tf::Diagnostics& diags, std::string_view summary) {
  (void)kClientTypeNamed;
  if (!data.has_value()) return nullptr;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, which leads to
  // the error below. The shared pointer is copied, so the caller shares ownership of the client.
  if (const ClientPtr* client = std::any_cast<ClientPtr>(&data)) return *client;
  diags.AddError(std::string(summary), messages::Sprintf(kProviderDataDetail, data));
  return nullptr;
}

void ConfigureClient(const tf::ProviderData& data, tf::Diagnostics& diags, ClientPtr* client,
                     std::string_view summary) {
  // When no client comes back, one stored by an earlier Configure is kept rather than cleared.
  if (ClientPtr c = ClientFromProviderData(data, diags, summary)) *client = std::move(c);
}

bool RequireClient(const ClientPtr& client, tf::Diagnostics& diags) {
  if (client) return true;
  diags.AddError("Unconfigured Kestrelon API Client",
                 "The provider has not been configured, so no Kestrelon API client is available. "
                 "Please report this issue to the provider developers.");
  return false;
}

std::optional<descriptions::Description> DescribeOrDiagnose(std::string_view component, tf::Diagnostics& diags,
                                                            std::string_view summary) {
  auto described = descriptions::Describe(component);
  if (!described.ok()) {
    diags.AddError(std::string(summary), described.error().message);
    return std::nullopt;
  }
  return std::move(described).value();
}

// Replaces each slot by its value and keeps the order, so the arguments still line up with the
// placeholders. For kRequestID, kStatus and kAPIMessage with "r1", 404 and "gone", the list
// becomes "r1", 404, "gone".
std::string Message::Render(const SlotValues& values) const {
  std::vector<messages::FormatArg> args;
  args.reserve(args_.size());
  for (const auto& a : args_) {
    if (const messages::FormatArg* plain = std::get_if<messages::FormatArg>(&a)) {
      args.push_back(*plain);
      continue;
    }
    // A new Slot needs a case here: without one it adds no argument, and those after it move to
    // the wrong placeholders.
    switch (std::get<Slot>(a)) {
      case Slot::kRequestID:
        args.emplace_back(values.request_id);
        break;
      case Slot::kStatus:
        args.emplace_back(values.status);
        break;
      case Slot::kAPIMessage:
        args.emplace_back(values.api_message);
        break;
      case Slot::kError:
        args.emplace_back(values.error);
        break;
    }
  }
  return SprintfArgs(format_, args);
}

// A dot counts as part of a word, so the member "name" is not found inside "claims.name". The
// result points into `members` and is valid only as long as that vector is unchanged.
const MemberName* NamedMember(std::string_view api_message, const std::vector<MemberName>& members) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; };
  const MemberName* best = nullptr;
  for (const auto& m : members) {
    // An empty name would match anywhere. A later member must be strictly longer to replace the
    // best one, so among equal lengths the first in the list wins.
    if (m.member.empty() || (best != nullptr && best->member.size() >= m.member.size())) continue;
    // Keeps looking after an occurrence inside a longer word, since the name may still stand alone
    // further on.
    for (size_t at = api_message.find(m.member); at != std::string_view::npos;
         at = api_message.find(m.member, at + 1)) {
      const size_t end = at + m.member.size();
      // In "invalid adminEmails." the name spans 8 to 19 and the full stop is the last character,
      // so it matches; in "adminEmails2" the digit rules it out.
      const bool starts = at == 0 || !word_char(api_message[at - 1]);
      // A sentence's full stop may follow the name.
      const bool ends = end == api_message.size() || !word_char(api_message[end]) ||
                        (api_message[end] == '.' && (end + 1 == api_message.size() || api_message[end + 1] == ' '));
      if (starts && ends) {
        best = &m;
        break;
      }
    }
  }
  return best;
}

std::string ResponseErrorDetail(const apiclient::v20231101::Response& response, const Message& message) {
  Message::SlotValues values;
  values.request_id = response.header.Get("X-Request-Id");
  values.status = response.status_code;
  // A body that broke off is not parsed; a fixed text takes the place of the API's message.
  values.api_message =
      response.body_error ? std::string(messages::kReadResponseFailed) : messages::APIErrorMsg(response.body);
  return WithSentence(message.Render(values), StatusHint(response));
}

void AddDecodeError(const Message& decode_error, const base::Error& error, tf::Diagnostics& diags) {
  Message::SlotValues values;
  // Only the error is set, so a decode_error text that used the other slots would show an empty
  // text or 0.
  values.error = error;
  diags.AddError(std::string(kClientErrorSummary), decode_error.Render(values));
}

namespace {}  // namespace

base::Status CheckMember(const std::optional<std::string>& got, std::string_view member, std::string_view want,
                         std::string_view object) {
  // A missing member and an empty one are treated alike, even when `want` is empty and any other
  // value would do.
  if (!got || got->empty()) {
    if (!object.empty()) return base::Error{messages::Sprintf("the reply holds no %s %s", object, member)};
    return base::Error{messages::Sprintf("the reply has no %q", member)};
  }
  // For member "id" without an object name, a reply holding "b2" where "a1" was wanted reads: the
  // reply is for id "b2", not "a1".
  if (!want.empty() && *got != want) {
    return base::Error{
        messages::Sprintf("the reply is for %s %q, not %q", object.empty() ? member : object, *got, want)};
  }
  return {};
}

Outcome CheckReply(const base::Result<apiclient::v20231101::Response>& result, const Expect& expect,
                   tf::Diagnostics& diags) {
  // Must come first: a failed result holds no response for the checks below to read.
  if (!result.ok()) {
    Message::SlotValues values;
    values.error = result.error();
    std::string detail = expect.client_error.Render(values);
    if (result.error().unreachable) detail = WithSentence(std::move(detail), kUnreachableHint);
    diags.AddError(std::string(kClientErrorSummary), std::move(detail));
    return Outcome::kFailed;
  }
  const apiclient::v20231101::Response& response = result.value();
  const int status = response.status_code;
  // Tested before the 404 case, so a caller that lists 404 in also_ok gets kOk whatever not_found
  // says.
  if (status == expect.status ||
      std::find(expect.also_ok.begin(), expect.also_ok.end(), status) != expect.also_ok.end()) {
    return Outcome::kOk;
  }
  if (status == 404 && expect.not_found == NotFound::kGone) {
    std::string hint = StatusHint(response);
    if (!hint.empty()) {
      diags.AddWarning(
          std::string(kMaybeWrongBaseURLSummary),
          WithSentence("The platform answered 404 Not Found, so the object is removed from the state.", hint));
    }
    return Outcome::kNotFound;
  }
  std::string detail = ResponseErrorDetail(response, expect.response_error);
  // The import hint comes after any status hint, and only for callers that set import_id.
  if (status == 409 && !expect.import_id.empty())
    detail = WithSentence(detail, messages::Sprintf(kExistsHint, expect.import_id));
  // `named` points into expect.members, so it stays valid for the diagnostic below. A broken body
  // has no message to search.
  const MemberName* named =
      response.body_error ? nullptr : NamedMember(messages::APIErrorMsg(response.body), expect.members);
  if (named != nullptr) {
    detail = WithSentence(detail,
                          messages::Sprintf("The configuration writes %s as %s.", named->member, named->path.String()));
    // Returns right after, so a refusal gives one diagnostic: at the attribute when a member is
    // named, otherwise the general one below.
    diags.AddAttributeError(named->path, std::string(kResponseErrorSummary), std::move(detail));
    return Outcome::kFailed;
  }
  diags.AddError(std::string(kResponseErrorSummary), std::move(detail));
  return Outcome::kFailed;
}

void LogBody(const tf::Context& ctx, tf::log::Level level, const base::Result<std::string>& json,
             const std::vector<std::string>& secret_members) {
  if (!json.ok()) return;  // the request goes on; only its log line is lost
  // Redacted before the level is chosen, so neither log call sees the named members. Levels other
  // than kDebug are written as trace.
  const std::string text = secret_members.empty() ? json.value() : tf::log::RedactJSON(json.value(), secret_members);
  if (level == tf::log::Level::kDebug) {
    tf::log::Debug(ctx, text);
  } else {
    tf::log::Trace(ctx, text);
  }
}

// "a/b" gives "a" with the slash at 1, then continues at 2 and takes "b" as the rest. The rest is
// added even when empty, so "a/" gives "a" and "", and the result has at least one part. Callers
// must check the number of parts and for empty ones themselves.
std::vector<std::string> SplitImportID(std::string_view id) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = id.find('/', start);
    if (slash == std::string_view::npos) {
      parts.emplace_back(id.substr(start));
      return parts;
    }
    parts.emplace_back(id.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace kestrelon::provider::calls
