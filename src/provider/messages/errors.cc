#include "provider/messages/errors.h"

#include <sstream>

#include "apiclient/v20231101/gojson.h"
#include "base/text.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::messages {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<base::Error> DiagnosticsToErr(const tf::Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.severity == tf::Severity::kError) return base::Error{Sprintf("%s: %s", d.summary, d.detail)};
  }
  return std::nullopt;
}

std::string TerminalSafe(std::string_view text) { return base::TerminalSafe(text, kMaxServerTextBytes); }

std::string APIErrorMsg(std::string_view body) {
  auto doc = apiclient::v20231101::ParseJSON(body);
  if (!doc.ok()) return TerminalSafe(body);
  if (doc->is_null()) return "";  // null decodes into an empty record
  if (!doc->is_object()) return TerminalSafe(body);
  // Member names match case-insensitively, as the decoder of the API's other
  // clients does; the exact spelling wins when both are present.
  const nlohmann::json* message = nullptr;
  if (auto it = doc->find("message"); it != doc->end()) {
    message = &*it;
  } else {
    for (auto it2 = doc->begin(); it2 != doc->end(); ++it2) {
      if (EqualFoldASCII(it2.key(), "message")) message = &it2.value();
    }
  }
  if (!message || message->is_null()) return "";
  if (!message->is_string()) return TerminalSafe(body);
  return TerminalSafe(message->get<std::string>());
}

std::string APIErrorMsg(std::istream& body) {
  // istream::read turns a failing buffer (even one that throws) into badbit.
  std::string bytes;
  char chunk[4096];
  while (body.read(chunk, sizeof chunk) || body.gcount() > 0) {
    bytes.append(chunk, static_cast<size_t>(body.gcount()));
    if (body.eof()) break;
  }
  if (body.bad()) return std::string(kReadResponseFailed);
  return APIErrorMsg(bytes);
}

}  // namespace kestrelon::provider::messages
