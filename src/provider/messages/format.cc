/*
 * Renders Go-style format strings over typed arguments. SprintfArgs walks the format once and
 * gives each verb, with the next unused argument, to FormatArg::Render, which appends to the
 * shared output. Render chooses by verb and argument kind, taking type names from GoType and plain
 * values from RenderValue. Mistakes in a format become notes inside the text, so a bad message
 * still comes out.
 */
#include "provider/messages/format.h"

#include "tf/resource.h"
#include "tf/value.h"

namespace kestrelon::provider::messages {

std::string FormatArg::AnyTypeName(const std::any& data) { return tf::ProviderDataTypeName(data); }

std::string FormatArg::GoType() const {
  switch (kind_) {
    case Kind::kText:
      return "string";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
    case Kind::kUint:
      // The name was fixed by the integer constructor from the argument's C++ type; the stored
      // 64-bit value no longer shows it.
      return go_type_;
    case Kind::kError:
      return "*errors.errorString";
    case Kind::kTyped:
      return text_;
  }
  return "";
}

void FormatArg::RenderValue(std::string& out) const {
  switch (kind_) {
    case Kind::kText:
    case Kind::kError:
      out += text_;
      return;
    case Kind::kBool:
      // The bool constructor stores its value in int_ as 1 or 0.
      out += int_ ? "true" : "false";
      return;
    case Kind::kInt:
      out += std::to_string(int_);
      return;
    case Kind::kUint:
      out += std::to_string(uint_);
      return;
    case Kind::kTyped:
      out += "%!v(" + text_ + ")";
      return;
  }
}

void FormatArg::Render(char verb, std::string& out) const {
  const bool textual = kind_ == Kind::kText || kind_ == Kind::kError;
  const bool integer = kind_ == Kind::kInt || kind_ == Kind::kUint;
  if (verb == 'T') {
    out += GoType();
  } else if (verb == 'v' && kind_ != Kind::kTyped) {
    RenderValue(out);
  } else if (verb == 's' && textual) {
    out += text_;
  } else if (verb == 'q' && textual) {
    out += tf::GoQuote(text_);
  } else if (verb == 'd' && integer) {
    RenderValue(out);
  } else if (verb == 't' && kind_ == Kind::kBool) {
    RenderValue(out);
  } else {
    // Go's form for a verb that does not fit the operand.
    out += "%!";
    // The integer 5 under %s comes out as %!s(int=5).
    out += verb;
    out += '(';
    out += GoType();
    // Provider data shows its type alone, without "=" and a value; %v of it also ends up here.
    if (kind_ != Kind::kTyped) {
      out += '=';
      RenderValue(out);
    }
    out += ')';
  }
}

std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Leaving the loop here still reaches the EXTRA note: "a%" with the argument 1 gives
    // a%!(NOVERB)%!(EXTRA int=1).
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is the single byte after the percent sign, so "%5d" with 7 takes 5 as the verb and
    // gives %!5(int=7)d.
    const char verb = format[++i];
    // A literal percent sign uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    args[next++].Render(verb, out);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].GoType();
      out += '=';
      args[k].Render('v', out);
    }
    out += ')';
  }
  return out;
}

std::string QuotedSlot(const tf::String& value) { return value.IsKnown() ? value.ValueString() : value.Display(); }

}  // namespace kestrelon::provider::messages
