/*
 * Reads, checks and writes JSON by the conventions of Go's encoding/json. One iterative scanner,
 * Walk, checks the syntax and passes tokens to a handler that discards them, builds an nlohmann
 * value or copies them out without whitespace. Output of values goes through JSONWriter, which
 * WriteValue drives with an explicit stack of its own, so neither direction recurses with nesting.
 * Canonical texts and comparisons join the two halves: parse, then write in one fixed form. The
 * internal helpers cut raw text into members and values without building a tree.
 */
#include "apiclient/v20231101/gojson.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr int kMaxDepth = 10000;  // Go's decoder limit

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Go's quoteChar, used in syntax error messages.
std::string QuoteChar(unsigned char c) {
  // The result stands in single quotes, so a single quote needs a backslash and a double quote
  // does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  switch (c) {
    case '\a':
      s += "\\a";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\v':
      s += "\\v";
      break;
    case '\\':
      s += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else if (c >= 0x80 && (c < 0xA0 || c == 0xAD)) {
        s += "\\u00";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else {
        // The byte is taken as a code point by itself, even when it is part of a longer UTF-8
        // sequence.
        base::AppendRune(s, c);
      }
  }
  return s + "'";
}

// Needs i < t.size(); callers report running off the end with EndError instead.
base::Error SyntaxError(std::string_view t, std::size_t i, const char* context) {
  return base::Error{"invalid character " + QuoteChar(static_cast<unsigned char>(t[i])) + " " + context};
}
base::Error EndError() { return base::Error{"unexpected end of JSON input"}; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Scans a string literal starting at t[i] == '"'. On success *i is past it.
base::Status ScanString(std::string_view t, std::size_t* i) {
  std::size_t p = *i + 1, n = t.size();
  while (true) {
    if (p >= n) return EndError();
    unsigned char c = static_cast<unsigned char>(t[p]);
    if (c == '"') break;
    if (c == '\\') {
      if (++p >= n) return EndError();
      char e = t[p];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (++p >= n) return EndError();
          if (!IsHex(t[p])) return SyntaxError(t, p, "in \\u hexadecimal character escape");
        }
      } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
        // strchr also finds the terminator of its search string, so a NUL byte after the backslash
        // needs its own test to be rejected.
        return SyntaxError(t, p, "in string escape code");
      }
    } else if (c < 0x20) {
      // Raw control characters are refused, but bytes from 0x80 up pass without a UTF-8 check;
      // UnquoteString replaces the invalid ones.
      return SyntaxError(t, p, "in string literal");
    }
    ++p;
  }
  *i = p + 1;
  return {};
}

// Expects t[*i] to be '-' or a digit and moves *i past the number only on success. Text that stops
// too early, such as "1e", gives the end error, while "1ex" names the wrong character.
base::Status ScanNumber(std::string_view t, std::size_t* i) {
  std::size_t p = *i, n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (t[p] == '-') {
    ++p;
    if (p >= n) return EndError();
    if (!digit(p)) return SyntaxError(t, p, "in numeric literal");
  }
  // A leading zero ends the integer part, so "01" scans as "0" and the walk then reports the '1'.
  if (t[p] == '0') {
    ++p;
  } else {
    while (digit(p)) ++p;
  }
  if (p < n && t[p] == '.') {
    ++p;
    if (p >= n) return EndError();
    if (!digit(p)) return SyntaxError(t, p, "after decimal point in numeric literal");
    while (digit(p)) ++p;
  }
  if (p < n && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
    if (p >= n) return EndError();
    if (!digit(p)) return SyntaxError(t, p, "in exponent of numeric literal");
    while (digit(p)) ++p;
  }
  *i = p;
  return {};
}

// The caller has matched the first letter, so comparing starts at the second. "nulx" fails at 'x',
// expecting 'l'; "nul" at the end of the text gives the end error.
base::Status ScanLiteral(std::string_view t, std::size_t* i, std::string_view word) {
  std::size_t p = *i;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (p + k >= t.size()) return EndError();
    if (t[p + k] != word[k]) {
      std::string ctx = "in literal " + std::string(word) + " (expecting " + QuoteChar(word[k]) + ")";
      return SyntaxError(t, p + k, ctx.c_str());
    }
  }
  *i = p + word.size();
  return {};
}

// Walks one JSON value from *pos, reporting tokens to h. Iterative, so deep
// nesting cannot exhaust the stack.
//   h.Open(c) / h.Close(c) for { } [ ], h.Sep(c) for , and :,
//   h.Key(literal), h.Scalar(kind, span) with kind 's', 'n', 't', 'f', 'z'.
// Handler methods return false to stop; h.error() then says why.
template <class H>
base::Status Walk(std::string_view t, std::size_t* pos, H& h) {
  // The open brackets, innermost last. The top decides which closer fits and whether a comma leads
  // to a key or a value.
  std::vector<char> stack;
  std::size_t i = *pos, n = t.size();
  auto skip = [&] {
    while (i < n && IsSpace(t[i])) ++i;
  };
  enum { kValue, kKey, kAfter } state = kValue;
  while (true) {
    // Tested before whitespace is skipped, so *pos ends directly behind the value and what follows
    // is left to the caller. *pos is not changed on an error.
    if (state == kAfter && stack.empty()) {
      *pos = i;
      return {};
    }
    skip();
    if (i >= n) return EndError();
    char c = t[i];
    if (state == kValue) {
      std::size_t start = i;
      switch (c) {
        case '{':
        case '[':
          // Checked before the push: 10000 nested containers pass and one more fails.
          if (static_cast<int>(stack.size()) >= kMaxDepth) return base::Error{"exceeded max depth"};
          if (!h.Open(c)) return h.error();
          stack.push_back(c);
          ++i;
          skip();
          if (i >= n) return EndError();
          // An empty container has to be closed here, as neither the value state nor the key state
          // accepts a closer. That is also what rejects "[1,]".
          if (t[i] == (c == '{' ? '}' : ']')) {
            if (!h.Close(t[i])) return h.error();
            stack.pop_back();
            ++i;
            state = kAfter;
          } else {
            state = c == '{' ? kKey : kValue;
          }
          continue;
        case '"': {
          auto st = ScanString(t, &i);
          if (!st) return st;
          // The span includes both quotes, which UnquoteString expects.
          if (!h.Scalar('s', t.substr(start, i - start))) return h.error();
          break;
        }
        case 't':
        case 'f':
        case 'n': {
          auto st = ScanLiteral(t, &i, c == 't' ? "true" : c == 'f' ? "false" : "null");
          if (!st) return st;
          // Null is passed as 'z' because 'n' already stands for a number.
          if (!h.Scalar(c == 'n' ? 'z' : c, t.substr(start, i - start))) return h.error();
          break;
        }
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
            auto st = ScanNumber(t, &i);
            if (!st) return st;
            if (!h.Scalar('n', t.substr(start, i - start))) return h.error();
            break;
          }
          return SyntaxError(t, i, "looking for beginning of value");
      }
      state = kAfter;
      continue;
    }
    if (state == kKey) {
      if (c != '"') return SyntaxError(t, i, "looking for beginning of object key string");
      std::size_t start = i;
      auto st = ScanString(t, &i);
      if (!st) return st;
      if (!h.Key(t.substr(start, i - start))) return h.error();
      skip();
      if (i >= n) return EndError();
      if (t[i] != ':') return SyntaxError(t, i, "after object key");
      if (!h.Sep(':')) return h.error();
      ++i;
      state = kValue;
      continue;
    }
    // kAfter: a value inside a container has ended.
    char top = stack.back();
    if (c == ',') {
      if (!h.Sep(',')) return h.error();
      ++i;
      state = top == '{' ? kKey : kValue;
    } else if (c == (top == '{' ? '}' : ']')) {
      if (!h.Close(c)) return h.error();
      stack.pop_back();
      ++i;
      state = kAfter;
    } else {
      return SyntaxError(t, i, top == '{' ? "after object key:value pair" : "after array element");
    }
  }
}

// Walks a whole text: one value and nothing but whitespace after it.
template <class H>
base::Status WalkAll(std::string_view t, H& h) {
  std::size_t i = 0;
  auto st = Walk(t, &i, h);
  if (!st) return st;
  while (i < t.size() && IsSpace(t[i])) ++i;
  if (i < t.size()) return SyntaxError(t, i, "after top-level value");
  return {};
}

// For callers that need just the syntax check or the extent of a value; it never stops the walk.
struct NullHandler {
  bool Open(char) { return true; }
  bool Close(char) { return true; }
  bool Sep(char) { return true; }
  bool Key(std::string_view) { return true; }
  bool Scalar(char, std::string_view) { return true; }
  base::Error error() const { return {}; }
};

// Builds an nlohmann::json the way Go fills an interface{}.
// A number's value as (negative, significant digits, exponent) with
// value = 0.DIGITS x 10^exponent; zero has no digits. For a valid JSON number.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};
// Brings different spellings of one number to the same form. "0.0120e3" skips the zero before the
// point, moves point to -1 for the zero after it and collects "120"; dropping the last zero and
// adding the exponent 3 gives "12" with exponent 2, the same as for "12".
Decimal DecimalOf(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    d.negative = true;
    ++i;
  }
  long point = 0;  // digits before the decimal point
  bool seen_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
      continue;
    }
    if (d.digits.empty() && t[i] == '0') {
      if (seen_point) --point;  // a leading zero after the point shifts the value
      continue;
    }
    d.digits.push_back(t[i]);
    if (!seen_point) ++point;
  }
  long exp = 0;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Stops growing at nine digits, so a very long exponent cannot overflow.
      if (exp < 100000000) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // Zero gets a fixed exponent, so "0.00" equals "0e5". The sign still counts: "-0" and "0"
  // differ.
  d.exponent = d.digits.empty() ? 0 : point + exp;
  return d;
}

struct BuildHandler {
  nlohmann::json root;
  // The open containers, as pointers into root. They stay valid because just the innermost one
  // grows; its ancestors are not changed until it is closed.
  std::vector<nlohmann::json*> stack;
  std::string key;
  base::Error err;
  bool exact = false;  // keep numbers that a float64 would change as their text

  nlohmann::json* Place(nlohmann::json v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    nlohmann::json* top = stack.back();
    if (top->is_object()) {
      // A repeated key replaces the earlier value: {"a":1,"a":2} yields 2.
      auto& slot = (*top)[key];
      slot = std::move(v);
      return &slot;
    }
    top->push_back(std::move(v));
    return &top->back();
  }
  bool Open(char c) {
    // The container is stored in its parent first and the address of the stored copy is pushed, so
    // that later tokens land inside root.
    stack.push_back(Place(c == '{' ? nlohmann::json::object() : nlohmann::json::array()));
    return true;
  }
  bool Close(char) {
    stack.pop_back();
    return true;
  }
  bool Sep(char) { return true; }
  bool Key(std::string_view lit) {
    // One key is enough for all levels: a nested container is placed under its key before the keys
    // inside it overwrite this field.
    key = internal::UnquoteString(lit);
    return true;
  }
  bool Scalar(char kind, std::string_view span) {
    switch (kind) {
      case 's':
        Place(internal::UnquoteString(span));
        break;
      case 't':
        Place(true);
        break;
      case 'f':
        Place(false);
        break;
      case 'z':
        Place(nullptr);
        break;
      default: {
        // strtod needs a terminated string and span is a slice of the input. Numbers of up to 63
        // bytes are copied to the stack, longer ones to the heap.
        char buf[64];
        std::string big;
        const char* s;
        if (span.size() < sizeof buf) {
          std::memcpy(buf, span.data(), span.size());
          buf[span.size()] = 0;
          s = buf;
        } else {
          big.assign(span);
          s = big.c_str();
        }
        // strtod sets errno on a range error but does not clear it, so an old ERANGE must be
        // removed first.
        errno = 0;
        double d = std::strtod(s, nullptr);
        // Overflow such as 1e999 is an error. Underflow may set ERANGE as well, but its result is
        // finite and is kept.
        if (errno == ERANGE && std::isinf(d)) {
          err = base::Error{"json: cannot unmarshal number " + std::string(span) + " into Go value of type float64"};
          return false;
        }
        if (exact) {
          // The shortest text of the double is compared with the input by value. 9007199254740993
          // comes back as 9007199254740992, so its text is kept; 1.50 comes back as 1.5, an equal
          // decimal, and stays a plain number.
          std::string shortest;
          if (AppendGoFloat(shortest, d).ok() && !(DecimalOf(shortest) == DecimalOf(span))) {
            // JSON text gives no binary values otherwise, so this subtype marks the bytes as
            // number text for IsNumberLiteral and WriteValue.
            Place(nlohmann::json::binary(std::vector<std::uint8_t>(span.begin(), span.end()), kNumberLiteralSubtype));
            break;
          }
        }
        // Integers are stored as doubles too, which makes 1 and 1.0 the same value.
        Place(d);
      }
    }
    return true;
  }
  base::Error error() const { return err; }
};

// Go's compact step: drops insignificant whitespace, optionally escaping.
struct CompactHandler {
  std::string* out;
  bool escape;
  // Copies a string literal with its existing escapes untouched. start marks the first byte not
  // yet copied, so plain runs are appended in one piece.
  void Text(std::string_view s) {
    if (!escape) {
      out->append(s);
      return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '<' || c == '>' || c == '&') {
        out->append(s.substr(start, i - start));
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
        start = i + 1;
      } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & ~1u) == 0xA8) {
        // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029. The mask lets both through, and
        // the low four bits of the last byte supply the final digit, 8 or 9.
        out->append(s.substr(start, i - start));
        out->append("\\u202");
        out->push_back(kHex[static_cast<unsigned char>(s[i + 2]) & 0xF]);
        start = i + 3;
        i += 2;
      }
    }
    out->append(s.substr(start));
  }
  bool Open(char c) {
    out->push_back(c);
    return true;
  }
  bool Close(char c) {
    out->push_back(c);
    return true;
  }
  bool Sep(char c) {
    out->push_back(c);
    return true;
  }
  bool Key(std::string_view lit) {
    Text(lit);
    return true;
  }
  bool Scalar(char kind, std::string_view span) {
    if (kind == 's') {
      Text(span);
    } else {
      // Numbers, true, false and null contain none of the characters that Text escapes.
      out->append(span);
    }
    return true;
  }
  base::Error error() const { return {}; }
};

// Writes v with Go's interface{} rules. Iterative, like the parser, so the
// deepest value the parser accepts can be written on any thread's stack.
template <class J>
base::Status WriteValue(JSONWriter& w, const J& root, bool zero_sign = false) {
  // A container whose opening bracket is written and whose closing one is still due. Items point
  // into root, so root must not change meanwhile; array items have a null key.
  struct Frame {
    bool is_object;
    std::vector<std::pair<const std::string*, const J*>> items;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Writes a scalar whole. For a container it writes just the opening bracket and pushes a frame;
  // the loop below writes the children and the closing bracket.
  auto put = [&](const J& v) -> base::Status {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
        w.Null();
        return {};
      case nlohmann::json::value_t::boolean:
        w.Bool(v.template get<bool>());
        return {};
      case nlohmann::json::value_t::number_integer:
        // Go's interface{} holds numbers as float64, so integers take the same route and round
        // alike: 9007199254740993 is written as 9007199254740992.
        return w.Float(static_cast<double>(v.template get<std::int64_t>()));
      case nlohmann::json::value_t::number_unsigned:
        return w.Float(static_cast<double>(v.template get<std::uint64_t>()));
      case nlohmann::json::value_t::number_float: {
        double d = v.template get<double>();
        // Negative zero compares equal to 0, so with zero_sign set it is written as "0" instead of
        // "-0".
        return w.Float(zero_sign && d == 0 ? 0.0 : d);
      }
      case nlohmann::json::value_t::string:
        w.String(v.template get_ref<const std::string&>());
        return {};
      case nlohmann::json::value_t::array: {
        Frame f{false, {}};
        f.items.reserve(v.size());
        for (const auto& e : v) f.items.emplace_back(nullptr, &e);
        w.BeginArray();
        stack.push_back(std::move(f));
        return {};
      }
      case nlohmann::json::value_t::object: {
        Frame f{true, {}};
        f.items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) f.items.emplace_back(&it.key(), &it.value());
        // Go sorts map keys by their bytes; nlohmann::json's std::map already
        // is in that order, ordered_json keeps insertion order.
        if constexpr (!std::is_same_v<J, nlohmann::json>) {
          std::stable_sort(f.items.begin(), f.items.end(),
                           [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        w.BeginObject();
        stack.push_back(std::move(f));
        return {};
      }
      default:
        if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberLiteralSubtype) {
          const auto& bytes = v.get_binary();
          w.NumberLiteral(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          return {};
        }
        return base::Error{"json: unsupported type: binary"};
    }
  };
  // A scalar root leaves the stack empty, and the loop below does not run.
  auto st = put(root);
  if (!st) return st;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items.size()) {
      if (f.is_object) {
        w.EndObject();
      } else {
        w.EndArray();
      }
      stack.pop_back();
      continue;
    }
    auto [key, value] = f.items[f.next++];
    if (f.is_object) w.Key(*key);
    st = put(*value);  // may grow the stack; f is not used after this
    if (!st) return st;
  }
  return {};
}

// Like WriteValue but writes non-finite numbers as null instead of failing.
template <class J>
std::string Canonical(const J& v) {
  JSONWriter w;
  // When this fails, the partial text in w is dropped and a second writer starts afresh.
  if (WriteValue(w, v)) return w.Take();
  // Only NaN/Inf or binary values fail; rebuild with those replaced by null.
  J copy = v;
  // A work list takes the place of recursion. Its pointers stay valid because values are replaced
  // in place and no container is resized.
  std::vector<J*> todo{&copy};
  while (!todo.empty()) {
    J* cur = todo.back();
    todo.pop_back();
    if (cur->is_number_float() && !std::isfinite(cur->template get<double>())) *cur = nullptr;
    if (cur->is_binary()) *cur = nullptr;
    if (cur->is_structured()) {
      for (auto& e : *cur) todo.push_back(&e);
    }
  }
  JSONWriter w2;
  (void)WriteValue(w2, copy);
  return w2.Take();
}

}  // namespace

// ---- JSONWriter ----

void JSONWriter::Separate() {
  // Runs before each key and value. need_comma_ has one flag per open container, and after_key_
  // keeps a comma from following the colon. For {"a":1,"b":2}, key a sets the flag, value 1 clears
  // after_key_, and key b writes the comma. At top level nothing is written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!need_comma_.empty()) {
    if (need_comma_.back()) out_.push_back(',');
    need_comma_.back() = true;
  }
}
void JSONWriter::BeginObject() {
  // Must run before the push, as the comma belongs to the enclosing container.
  Separate();
  out_.push_back('{');
  need_comma_.push_back(false);
}
void JSONWriter::EndObject() {
  out_.push_back('}');
  // Needs the matching BeginObject: pop_back on an empty vector is undefined.
  need_comma_.pop_back();
}
void JSONWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_.push_back(false);
}
void JSONWriter::EndArray() {
  out_.push_back(']');
  need_comma_.pop_back();
}
void JSONWriter::Key(std::string_view key) {
  Separate();
  AppendGoString(out_, key);
  out_.push_back(':');
  after_key_ = true;
}
void JSONWriter::String(std::string_view s) {
  Separate();
  AppendGoString(out_, s);
}
void JSONWriter::Bool(bool b) {
  Separate();
  out_.append(b ? "true" : "false");
}
void JSONWriter::Int(std::int64_t v) {
  Separate();
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void JSONWriter::Null() {
  Separate();
  out_.append("null");
}
// The text is written as it is, so the caller must pass a valid JSON number.
void JSONWriter::NumberLiteral(std::string_view literal) {
  Separate();
  out_.append(literal);
}
base::Status JSONWriter::Float(double v) {
  // Tested before Separate, so a refused value adds no comma and leaves the writer as it was.
  if (!std::isfinite(v)) {
    return base::Error{std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf")};
  }
  Separate();
  return AppendGoFloat(out_, v);
}
base::Status JSONWriter::Value(const nlohmann::json& v) { return WriteValue(*this, v); }
base::Status JSONWriter::Value(const nlohmann::ordered_json& v) { return WriteValue(*this, v); }
// Inserts ready-made JSON, compacted and HTML-escaped. It is built in a buffer first, so invalid
// text leaves the output untouched. Key order, repeated keys and number spelling are kept.
base::Status JSONWriter::Raw(std::string_view json_text) {
  std::string compact;
  compact.reserve(json_text.size());
  CompactHandler h{&compact, true};
  auto st = WalkAll(json_text, h);
  if (!st) return st;
  Separate();
  out_.append(compact);
  return {};
}

// ---- free functions ----

void AppendGoString(std::string& out, std::string_view s) {
  base::AppendJSONString(out, s, base::JSONEscape::kHTMLSafe);
}

// Writes the shortest digits that read back as the same double, in plain notation for zero and for
// magnitudes from 1e-6 up to but not including 1e21, and with an exponent otherwise. Nothing is
// appended on failure.
base::Status AppendGoFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return base::Error{"json: unsupported value"};
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);  // [-]d[.ddd]e(+|-)XX, shortest digits
  double a = std::fabs(v);
  // 1e21 is written as "1e+21", and 0.0000001 comes out of to_chars as "1e-07" and is shortened to
  // "1e-7".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s(sci);
    std::size_t n = s.size();
    // Go writes e-07 as e-7 (but keeps two digits for positive exponents).
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out.append(s);
    return {};
  }
  // Taken from the text rather than from v < 0, so that negative zero keeps its sign and gives
  // "-0".
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  int point = exp + 1;  // digits before the decimal point
  if (neg) out.push_back('-');
  int nd = static_cast<int>(digits.size());
  // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go between "0." and
  // the digits.
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= nd) {
    // 1500 has digits "15" and point 4, so two zeros are added. Zero itself has digits "0" and
    // point 1 and lands here with none.
    out.append(digits);
    out.append(static_cast<std::size_t>(point - nd), '0');
  } else {
    // 12.5 has digits "125" and point 2, giving "12", the point and "5".
    out.append(digits, 0, point);
    out.push_back('.');
    out.append(digits, point, std::string::npos);
  }
  return {};
}

std::string CanonicalJSON(const nlohmann::json& v) { return Canonical(v); }
std::string CanonicalJSON(const nlohmann::ordered_json& v) { return Canonical(v); }

// Texts that differ in whitespace, key order, escapes or number spelling meet in one form:
// {"b":1.0, "a":2} becomes {"a":2,"b":1}.
base::Result<std::string> CanonicalizeJSON(std::string_view text) {
  auto v = ParseJSON(text);
  if (!v.ok()) return v.error();
  return CanonicalJSON(*v);
}

base::Result<nlohmann::json> ParseJSON(std::string_view text) {
  BuildHandler h;
  auto st = WalkAll(text, h);
  if (!st) return st.error();
  return std::move(h.root);
}

// As ParseJSON, but a number that a double cannot hold exactly enough to print back comes out as a
// literal that IsNumberLiteral recognises. Numbers beyond the range of a double are still errors.
base::Result<nlohmann::json> ParseJSONExact(std::string_view text) {
  BuildHandler h;
  h.exact = true;
  auto st = WalkAll(text, h);
  if (!st) return st.error();
  return std::move(h.root);
}

bool IsNumberLiteral(const nlohmann::json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberLiteralSubtype;
}

// Compares by value, so 1.0 equals 1 and key order does not matter. Text that does not parse
// equals nothing, not even itself.
bool JSONTextEqual(std::string_view a, std::string_view b) {
  // Canonical texts are equal exactly when the decoded values are, once -0
  // and 0 (equal as float64) are written alike; this also avoids a deep
  // recursive comparison.
  auto x = ParseJSON(a);
  auto y = ParseJSON(b);
  if (!x.ok() || !y.ok()) return false;
  JSONWriter wx, wy;
  if (!WriteValue(wx, *x, true) || !WriteValue(wy, *y, true)) return false;
  return wx.str() == wy.str();
}

base::Status ValidateJSON(std::string_view text) {
  NullHandler h;
  return WalkAll(text, h);
}

// Works on the text alone, so key order, repeated keys and number spelling survive. With
// escape_html the result can be longer than the input, as one '<' takes six bytes.
base::Result<std::string> CompactJSON(std::string_view text, bool escape_html) {
  std::string out;
  out.reserve(text.size());
  CompactHandler h{&out, escape_html};
  auto st = WalkAll(text, h);
  if (!st) return st.error();
  return out;
}

namespace internal {

// Strips the four whitespace characters JSON allows and returns a view into the same storage.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the next value as a slice of text, so text must outlive the result. On success *pos is
// directly behind the value; on failure just the leading whitespace has been skipped.
base::Result<std::string_view> ScanValue(std::string_view text, std::size_t* pos) {
  while (*pos < text.size() && IsSpace(text[*pos])) ++*pos;
  std::size_t start = *pos;
  NullHandler h;
  auto st = Walk(text, pos, h);
  if (!st) return st.error();
  return text.substr(start, *pos - start);
}

// Lists the members in text order, repeated keys included, with decoded keys and raw slices of t
// as values. Expects valid JSON, since the separators are stepped over and not compared. An empty
// object gives true and adds nothing; after false, out may already hold the members read so far.
bool ObjectMembers(std::string_view t, std::vector<Member>* out) {
  t = TrimSpace(t);
  if (t.empty() || t[0] != '{') return false;
  std::size_t i = 1;
  auto skip = [&] {
    while (i < t.size() && IsSpace(t[i])) ++i;
  };
  skip();
  if (i < t.size() && t[i] == '}') return true;
  while (i < t.size()) {
    skip();
    std::size_t start = i;
    if (!ScanString(t, &i)) return false;
    std::string key = UnquoteString(t.substr(start, i - start));
    skip();
    ++i;  // ':'
    auto v = ScanValue(t, &i);
    if (!v.ok()) return false;
    out->push_back(Member{std::move(key), *v});
    skip();
    if (i >= t.size() || t[i] == '}') break;
    ++i;  // ','
  }
  return true;
}

// Expects a whole literal that ScanString accepts, quotes included. That guarantees a character
// after each backslash, which the code below reads without a bounds test.
std::string UnquoteString(std::string_view lit) {
  std::string_view s = lit.substr(1, lit.size() - 2);
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  // Value of four hex digits, or -1 when they are cut short or malformed.
  auto hex4 = [&](std::size_t at) -> int32_t {
    if (at + 4 > n) return -1;
    int32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = s[at + k];
      // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. For other
      // characters d is meaningless and is dropped by the next test.
      int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      if (!IsHex(c)) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  while (i < n) {
    unsigned char c = p[i];
    if (c == '\\') {
      char e = s[i + 1];
      switch (e) {
        case 'b':
          out.push_back('\b');
          i += 2;
          continue;
        case 'f':
          out.push_back('\f');
          i += 2;
          continue;
        case 'n':
          out.push_back('\n');
          i += 2;
          continue;
        case 'r':
          out.push_back('\r');
          i += 2;
          continue;
        case 't':
          out.push_back('\t');
          i += 2;
          continue;
        case 'u': {
          int32_t r = hex4(i + 2);
          i += 6;
          if (r >= 0xD800 && r <= 0xDFFF) {
            int32_t r2 = (i + 1 < n && s[i] == '\\' && s[i + 1] == 'u') ? hex4(i + 2) : -1;
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 <= 0xDFFF) {
              base::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
              i += 6;
              continue;
            }
            // A surrogate without its partner becomes the replacement character. An escape that
            // follows it is not consumed and is decoded on its own in the next round.
            r = 0xFFFD;
          }
          base::AppendRune(out, r);
          continue;
        }
        default:
          // The quote, the backslash and the slash stand for themselves.
          out.push_back(e);
          i += 2;
          continue;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t size;
    uint32_t r;
    if (!base::DecodeRune(s, i, &r, &size)) {
      // An invalid byte becomes U+FFFD in UTF-8, and just that one byte is skipped, so decoding
      // resumes at the next.
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, size));
      i += size;
    }
  }
  return out;
}

// Judges by the first character alone and does not validate: empty text counts as null, and
// whatever matches no case counts as a number.
std::string_view KindOf(std::string_view v) {
  v = TrimSpace(v);
  if (v.empty()) return "null";
  switch (v[0]) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

}  // namespace internal

}  // namespace kestrelon::apiclient::v20231101
