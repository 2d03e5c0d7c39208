/*
 * Keeps HTTP header fields as an ordered list with case-insensitive names, and splits, joins,
 * prints and escapes URLs. The Headers methods scan the one list fields_ and compare names through
 * EqualFoldASCII, so repeated names can coexist in insertion order. Parse turns text into a URL,
 * ResolvePath replaces its path by joining a relative one, and String prints the parts.
 * ResolvePath escapes nothing itself, so variable text has to pass through PathSegmentEscape
 * before it becomes part of a reference.
 */
#include "apiclient/v20231101/http.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {

namespace {
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

// Folds only A-Z, independent of locale; bytes outside ASCII must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Overwrites the first match in place, which keeps its position and the spelling of its name, then
// drops later duplicates. With no match the field goes to the end.
void Headers::Set(std::string_view name, std::string_view value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (EqualFoldASCII(it->first, name)) {
      it->second.assign(value);
      fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const auto& f) { return EqualFoldASCII(f.first, name); }),
                    fields_.end());
      // The erase may have invalidated it, so the loop must not go on.
      return;
    }
  }
  Add(name, value);
}
void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
void Headers::Del(std::string_view name) {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldASCII(f.first, name); }),
      fields_.end());
}
bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}
// Returns the first match. An absent field and one with an empty value both give ""; Has tells
// them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFoldASCII(f.first, name)) return f.second;
  }
  return "";
}
std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFoldASCII(f.first, name)) out.push_back(f.second);
  }
  return out;
}

namespace url {

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) out += "//" + authority;
  out += path;
  if (!query.empty()) out += "?" + query;
  return out;
}

namespace {

base::Error ParseError(std::string_view raw, const std::string& why) {
  return base::Error{"parse \"" + std::string(raw) + "\": " + why};
}

// Escapes bytes that may not stand in a path as they are, keeping existing
// %XX escapes (Go re-escapes a path it cannot keep raw the same way).
std::string NormalizePath(std::string_view p) { return base::PercentEscape(p, "-._~!$&'()*+,;=:@/%"); }

// RFC 3986 remove_dot_segments on an escaped path.
std::string RemoveDotSegments(std::string_view in) {
  std::vector<std::string_view> out;
  bool absolute = !in.empty() && in[0] == '/';
  std::size_t i = absolute ? 1 : 0;
  bool trailing = false;
  // The bound is inclusive so that a final '/' yields one last empty segment: "/a/" gives "a" and
  // "", which join back to "/a/".
  while (i <= in.size()) {
    std::size_t j = in.find('/', i);
    if (j == std::string_view::npos) j = in.size();
    std::string_view seg = in.substr(i, j - i);
    bool last = j == in.size();
    if (seg == ".") {
      trailing = last;
    } else if (seg == "..") {
      // With nothing left to pop, ".." is ignored, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(seg);
      trailing = false;
    }
    i = j + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result.append(out[k]);
  }
  // A dot segment at the end names a directory, so "/a/b/.." becomes "/a/" rather than "/a".
  if (trailing && !result.empty() && result.back() != '/') result += '/';
  return result;
}

}  // namespace

// Splits from the outside in: fragment (dropped), scheme, query, authority, and what remains is
// the path. Errors quote the whole raw input.
base::Result<URL> Parse(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) return ParseError(raw, "net/url: invalid control character in URL");
  }
  URL u;
  std::string_view rest = raw;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // Scheme: a letter, then letters, digits, + - . up to the first ':'.
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool ok = std::isalpha(static_cast<unsigned char>(rest[0]));
    for (std::size_t i = 1; ok && i < colon; ++i) {
      unsigned char c = rest[i];
      ok = IsAlnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (ok) {
      for (std::size_t i = 0; i < colon; ++i) u.scheme.push_back(Lower(rest[i]));
      rest.remove_prefix(colon + 1);
    } else if (rest.substr(0, colon).find('/') == std::string_view::npos) {
      return ParseError(raw, "first path segment in URL cannot contain colon");
    }
  } else if (colon == 0) {
    return ParseError(raw, "missing protocol scheme");
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User info before the last '@' is skipped for the host checks only; u.authority keeps it.
    std::string_view host = auth.substr(auth.rfind('@') == std::string_view::npos ? 0 : auth.rfind('@') + 1);
    std::string_view hostname = host;
    if (!host.empty() && host[0] == '[') {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos) return ParseError(raw, "missing ']' in host");
      // The brackets stay with the hostname, so the colons inside "[::1]:80" are not taken for the
      // port separator and ":80" is left in host.
      hostname = host.substr(0, close + 1);
      host.remove_prefix(close + 1);
      if (!host.empty() && host[0] != ':') {
        return ParseError(raw, "invalid port \"" + std::string(host) + "\" after host");
      }
    } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
      hostname = host.substr(0, c);
      host.remove_prefix(c);
    } else {
      host = {};
    }
    // From here host holds only the port part with its colon, or nothing. A bare ":" passes, as
    // there are no digits to check.
    if (!host.empty()) {  // ":port"
      for (char c : host.substr(1)) {
        if (c < '0' || c > '9') return ParseError(raw, "invalid port \"" + std::string(host) + "\" after host");
      }
    }
    for (unsigned char c : hostname) {
      if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
          c == '}') {
        return ParseError(raw, "invalid character \"" + std::string(1, static_cast<char>(c)) + "\" in host name");
      }
    }
    u.has_authority = true;
    u.authority.assign(auth);
  }
  // NormalizePath leaves '%' as it is, so each one must be known to start a full two-digit escape
  // first.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && (i + 2 >= rest.size() || !IsHexDigit(rest[i + 1]) || !IsHexDigit(rest[i + 2]))) {
      return ParseError(raw, "invalid URL escape \"" + std::string(rest.substr(i, 3)) + "\"");
    }
  }
  u.path = NormalizePath(rest);
  return u;
}

// Drops the base's query and everything after the last '/' of its path, then appends ref as plain
// path text. With "x", "/v1/a" gives "/v1/x" but "/v1/a/" gives "/v1/a/x".
URL ResolvePath(const URL& base, std::string_view ref) {
  URL u = base;
  u.query.clear();
  std::string merged;
  if (base.has_authority && base.path.empty()) {
    merged = "/";
  } else {
    merged = base.path.substr(0, base.path.rfind('/') == std::string::npos ? 0 : base.path.rfind('/') + 1);
  }
  merged.append(ref);
  u.path = RemoveDotSegments(merged);
  return u;
}

std::string PathSegmentEscape(std::string_view s) {
  // Left bare, a "." or ".." value would be removed as a dot segment by ResolvePath, which
  // compares the escaped text.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  // The list omits '/', so a value containing one stays a single segment.
  return base::PercentEscape(s, "-._~$&+:=@");
}

std::string QueryEscape(std::string_view s) { return base::PercentEscape(s, "-_.~", /*space_as_plus=*/true); }

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  // Sorts by unescaped key; stability keeps repeated keys in the caller's order, so b=2, a=1, b=1
  // gives a=1&b=2&b=1.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

}  // namespace url
}  // namespace kestrelon::apiclient::v20231101
