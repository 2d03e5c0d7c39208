/*
 * Tells the written forms of a UUID apart by length (32, 38, 45 or 36 characters) before looking
 * at the characters; Hyphenated checks the 36-character core that three of the forms share.
 */
#include "provider/identifiers/uuid.h"

#include <cctype>
#include <string>

namespace kestrelon::provider::identifiers {

namespace {

// The cast matters: isxdigit is undefined for a negative char other than EOF.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool Hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!IsHex(s[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsUUID(std::string_view s) {
  constexpr std::string_view kURN = "urn:uuid:";
  if (s.size() == 32) {
    for (char c : s) {
      if (!IsHex(c)) return false;
    }
    return true;
  }
  if (s.size() == 38) return s.front() == '{' && s.back() == '}' && Hyphenated(s.substr(1, 36));
  if (s.size() == kURN.size() + 36) {
    std::string prefix(s.substr(0, kURN.size()));
    // Lowers a copy of the prefix alone, since IsHex takes digits of both cases.
    for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefix == kURN && Hyphenated(s.substr(kURN.size()));
  }
  // Any other length, the empty text included, fails the size check in Hyphenated.
  return Hyphenated(s);
}

}  // namespace kestrelon::provider::identifiers
