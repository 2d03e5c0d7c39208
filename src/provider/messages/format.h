// Go-style message formatting for diagnostics and log lines. The platform's
// users compare these texts with those of the other Kestrelon tools, so the
// verbs render exactly as Go's fmt does:
//   %s  text unchanged (an error: its message)
//   %q  tf::GoQuote of the text (give it QuotedSlot(value), not the display form,
//       which is quoted already)
//   %d  decimal integer
//   %v  default rendering (text as is, integer, true/false, error message)
//   %T  Go-style type name (for provider data: tf::ProviderDataTypeName)
//   %%  a literal percent sign
// Mismatches render as Go does: %!d(string=x), %!s(MISSING), %!(EXTRA int=1),
// %!(NOVERB). Flags and widths are not supported; the messages need none.
//
// Model values (tf::String, ...) are deliberately not accepted: every caller
// says whether a slot gets the plain text (ValueString()) or the display
// form (Display()).
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "tf/value.h"

namespace kestrelon::provider::messages {

class FormatArg {
 public:
  enum class Kind { kText, kInt, kUint, kBool, kError, kTyped };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}      // NOLINT: implicit by design
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}    // NOLINT
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}  // NOLINT
  FormatArg(bool b) : kind_(Kind::kBool), int_(b ? 1 : 0) {}           // NOLINT
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) FormatArg(I n)  // NOLINT: implicit by design
      : kind_(std::is_signed_v<I> ? Kind::kInt : Kind::kUint),
        int_(static_cast<int64_t>(n)),
        uint_(static_cast<uint64_t>(n)),
        go_type_(GoIntName<I>()) {}
  FormatArg(const base::Error& e) : kind_(Kind::kError), text_(e.message) {}  // NOLINT
  // Provider data handed to Configure: printable only as its type (%T).
  // A template so that nothing converts to std::any on the way in.
  template <class A>
  requires std::same_as<A, std::any> FormatArg(const A& data) : FormatArg(TypedTag{}, AnyTypeName(data)) {}  // NOLINT

  Kind kind() const { return kind_; }
  // Renders this argument for one verb (the character after '%').
  void Render(char verb, std::string& out) const;
  // Go's name of the argument's type, for %T and the mismatch forms.
  std::string GoType() const;

 private:
  struct TypedTag {};
  FormatArg(TypedTag, std::string type_name) : kind_(Kind::kTyped), text_(std::move(type_name)) {}
  static std::string AnyTypeName(const std::any& data);
  // Go's int is what status codes and counts are; int64_t stays int64.
  template <class I>
  static const char* GoIntName() {
    if constexpr (std::is_signed_v<I>) return sizeof(I) == 8 ? "int64" : "int";
    return sizeof(I) == 8 ? "uint64" : "uint";
  }
  void RenderValue(std::string& out) const;  // %v

  Kind kind_;
  std::string text_;  // text, error message or (typed) type name
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  const char* go_type_ = "";
};

// Formats `format` with `args` as Go's fmt.Sprintf does for the verbs above.
std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args);

// The text for a %q slot: a known value as it is, so that the slot quotes it
// once ("errs", not "\"errs\""); a null or unknown one as its display form
// (<null>, <unknown>).
std::string QuotedSlot(const tf::String& value);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return SprintfArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace kestrelon::provider::messages
