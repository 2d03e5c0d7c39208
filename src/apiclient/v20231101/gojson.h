// JSON reading and writing with the exact behaviour of Go's encoding/json,
// which is what the platform and the rest of the provider compare against:
// HTML-safe string escapes, float64 numbers in Go's shortest form, object
// keys of generic values sorted by byte order, invalid UTF-8 read and written
// as U+FFFD. Records use JSONWriter directly; everything else that needs
// "the same text Go would produce" uses CanonicalJSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

// Streams one JSON text. Keys and values are separated automatically.
class JSONWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(std::int64_t v);
  void Null();
  // Go's float64 encoding; NaN and infinities are an error, as in Go.
  base::Status Float(double v);
  // A generic value as Go encodes an interface{} decoded from JSON: numbers
  // as float64, object keys sorted.
  base::Status Value(const nlohmann::json& v);
  base::Status Value(const nlohmann::ordered_json& v);
  // Text produced by a MarshalJSON method: validated, then written compactly
  // with HTML-sensitive characters escaped (Go's compact step). Key order and
  // number spellings of the text are kept.
  base::Status Raw(std::string_view json_text);
  // A number exactly as written in valid JSON text (see ParseJSONExact).
  void NumberLiteral(std::string_view literal);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> need_comma_;
  bool after_key_ = false;
};

// Appends s as a Go JSON string literal (quotes included).
void AppendGoString(std::string& out, std::string_view s);
// Appends v the way Go's encoding/json writes a float64.
base::Status AppendGoFloat(std::string& out, double v);

// Go's text of a value decoded into interface{}: compact, keys sorted, HTML
// escapes, float64 numbers. NaN and infinities (which no decoded value holds)
// come out as null.
std::string CanonicalJSON(const nlohmann::json& v);
std::string CanonicalJSON(const nlohmann::ordered_json& v);
// Parses text as Go does into interface{} and writes it canonically.
base::Result<std::string> CanonicalizeJSON(std::string_view text);

// Decodes text the way Go's json.Unmarshal fills an interface{}: every number
// becomes a double (out-of-range numbers are an error), strings with invalid
// UTF-8 or lone surrogate escapes get U+FFFD, later duplicate keys win.
base::Result<nlohmann::json> ParseJSON(std::string_view text);

// As ParseJSON, except that a number whose value a float64 would change
// (12345678901234567890123, or more digits than a float64 holds) is kept as
// its text: a binary value of subtype kNumberLiteralSubtype, which the
// writers above put out unchanged. Numbers a float64 holds keep Go's rendering.
inline constexpr std::uint64_t kNumberLiteralSubtype = 0x4E;
base::Result<nlohmann::json> ParseJSONExact(std::string_view text);
bool IsNumberLiteral(const nlohmann::json& v);

// Equality of two JSON texts as decoded values (Go's reflect.DeepEqual on
// interface{} values). Texts that do not parse are equal to nothing.
bool JSONTextEqual(std::string_view a, std::string_view b);

// Syntax check with Go's error texts ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", ...).
base::Status ValidateJSON(std::string_view text);
// Go's json.Compact, optionally with the HTML escapes that Marshal applies.
base::Result<std::string> CompactJSON(std::string_view text, bool escape_html);

namespace internal {

// Span of one JSON value: text[begin, end).
struct Member {
  std::string key;
  std::string_view value;
};

// Advances *pos past one JSON value starting at *pos (after whitespace);
// returns the span of the value itself.
base::Result<std::string_view> ScanValue(std::string_view text, std::size_t* pos);
// Members of an object text that is known to be valid JSON. Returns false if
// the text is not an object.
bool ObjectMembers(std::string_view valid_object, std::vector<Member>* out);
// Decodes a valid JSON string literal (quotes included) like Go.
std::string UnquoteString(std::string_view literal);
// Kind word used in Go's type errors: "object", "array", "string", "number",
// "bool"; "null" for null.
std::string_view KindOf(std::string_view valid_value);
std::string_view TrimSpace(std::string_view s);

}  // namespace internal

}  // namespace kestrelon::apiclient::v20231101
