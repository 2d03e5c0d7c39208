/*
 * Builds, reads, compares and prints typed values that are null, unknown or known. The factories
 * for known values set a type and fill the storage that fits it: text_, bool_, elements_ or
 * attrs_. The accessors check the state before they hand out that storage, and otherwise give an
 * empty result. Set and Equal both rest on AppendKey, which turns a whole value tree into one
 * text, so that sets can be de-duplicated and compared without regard to order. ContainsUnknown,
 * Equal and Display descend into nested values by recursion.
 */
#include "tf/value.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tf {

// ---- Value ---------------------------------------------------------------

Value::Value() = default;

Value Value::Null(Type type) {
  Value v;
  v.type_ = std::move(type);
  v.state_ = State::kNull;
  return v;
}

Value Value::Unknown(Type type, std::optional<Refinements> refinements) {
  Value v;
  v.type_ = std::move(type);
  v.state_ = State::kUnknown;
  // Refinements with no field set are dropped, so refinements() gives nullopt both when none were
  // passed and when an empty struct was, and nothing is allocated.
  if (refinements && !(*refinements == Refinements{}))
    v.refinements_ = std::make_shared<const std::optional<Refinements>>(std::move(refinements));
  return v;
}

const std::optional<Refinements>& Value::refinements() const {
  static const std::optional<Refinements> kNone;
  return refinements_ ? *refinements_ : kNone;
}

Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::String();
  v.state_ = State::kKnown;
  v.text_ = std::move(s);
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::Bool();
  v.state_ = State::kKnown;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string decimal) {
  Value v;
  v.type_ = Type::Number();
  v.state_ = State::kKnown;
  // Equal and AppendKey compare numbers as text, so "0.10" and "0.1" have to be stored alike. Text
  // that CanonicalDecimal rejects is kept as given.
  auto canon = CanonicalDecimal(decimal);
  v.text_ = canon ? std::move(*canon) : std::move(decimal);
  return v;
}

Value Value::Int64(int64_t n) {
  Value v;
  v.type_ = Type::Number();
  v.state_ = State::kKnown;
  // Needs no canonical pass: to_string gives plain digits with an optional minus, which AsInt64
  // reads back for the full int64 range.
  v.text_ = std::to_string(n);
  return v;
}

Value Value::List(Type element, std::vector<Value> elements) {
  Value v;
  v.type_ = Type::List(std::move(element));
  v.state_ = State::kKnown;
  v.elements_ = std::move(elements);
  return v;
}

namespace {

// A text that identifies a value exactly (sets sorted), for order-free
// comparison and de-duplication of set elements.
void AppendKey(const Value& v, std::string& out) {
  // The key carries neither the element type nor refinements: an empty list of strings and an
  // empty list of numbers both give "[]". Equal therefore compares types before it compares keys.
  switch (v.state()) {
    case Value::State::kNull:
      out += 'N';
      return;
    case Value::State::kUnknown:
      out += 'U';
      return;
    case Value::State::kKnown:
      break;
  }
  // The length prefix keeps separators inside a text from being read as structure: the list
  // ["a","b"] gives [s1:a,s1:b,] while the one-element list ["a,s1:b"] gives [s6:a,s1:b,].
  auto put = [&](const std::string& s) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
  };
  switch (v.type().kind()) {
    case TypeKind::kString:
      out += 's';
      put(v.AsString());
      break;
    case TypeKind::kNumber:
      out += 'n';
      put(v.AsNumber());
      break;
    case TypeKind::kBool:
      out += v.AsBool() ? 'T' : 'F';
      break;
    case TypeKind::kList:
      out += '[';
      for (const auto& e : v.Elements()) AppendKey(e, out), out += ',';
      out += ']';
      break;
    case TypeKind::kSet: {
      // Each element gets a finished key of its own before sorting, so {"b","a"} and {"a","b"}
      // both end up as {s1:a,s1:b,}, at any depth of nesting.
      std::vector<std::string> keys;
      for (const auto& e : v.Elements()) {
        std::string k;
        AppendKey(e, k);
        keys.push_back(std::move(k));
      }
      std::sort(keys.begin(), keys.end());
      out += '{';
      for (const auto& k : keys) out += k, out += ',';
      out += '}';
      break;
    }
    case TypeKind::kMap:
    case TypeKind::kObject:
    case TypeKind::kDynamic: {
      out += '(';
      const auto& m = v.type().kind() == TypeKind::kMap ? v.MapElements() : v.Attributes();
      for (const auto& [k, e] : m) {
        put(k);
        AppendKey(e, out);
        out += ',';
      }
      out += ')';
      break;
    }
  }
}

std::string Key(const Value& v) {
  std::string k;
  AppendKey(v, k);
  return k;
}

}  // namespace

Value Value::Set(Type element, std::vector<Value> elements) {
  Value v;
  v.type_ = Type::Set(std::move(element));
  v.state_ = State::kKnown;
  std::set<std::string> seen;
  for (auto& e : elements) {
    // The first of several equal elements stays and input order is kept: b, a, b becomes b, a. The
    // key must be taken before e is moved from.
    if (!seen.insert(Key(e)).second) continue;
    v.elements_.push_back(std::move(e));
  }
  return v;
}

Value Value::Map(Type element, std::map<std::string, Value> elements) {
  Value v;
  v.type_ = Type::Map(std::move(element));
  v.state_ = State::kKnown;
  v.attrs_ = std::move(elements);
  return v;
}

Value Value::Object(Type type, std::map<std::string, Value> attributes) {
  Value v;
  v.state_ = State::kKnown;
  // Both sides are sorted by name: walk them together. The common case, a
  // map with exactly the type's attributes, is taken over whole.
  const auto& ta = type.attributes();
  bool exact = ta.size() == attributes.size();
  auto it = attributes.begin();
  // Equal sizes are what make it safe to step the iterator along with i without testing for the
  // end.
  for (size_t i = 0; exact && i < ta.size(); ++i, ++it) exact = it->first == ta[i].first;
  if (exact) {
    v.attrs_ = std::move(attributes);
  } else {
    // With type attributes a, b, c and a map holding a and d, a is moved over, b and c become
    // typed nulls, and d is dropped because the type does not name it.
    it = attributes.begin();
    for (const auto& [name, t] : ta) {
      while (it != attributes.end() && it->first < name) ++it;
      if (it != attributes.end() && it->first == name)
        v.attrs_.emplace_hint(v.attrs_.end(), name, std::move(it->second));
      else
        v.attrs_.emplace_hint(v.attrs_.end(), name, Value::Null(t));
    }
  }
  // ta is read through type, so type is moved only after the last use of ta.
  v.type_ = std::move(type);
  return v;
}

bool Value::ContainsUnknown() const {
  if (state_ == State::kUnknown) return true;
  if (state_ == State::kNull) return false;
  for (const auto& e : elements_)
    if (e.ContainsUnknown()) return true;
  for (const auto& [_, e] : attrs_)
    if (e.ContainsUnknown()) return true;
  return false;
}

// The accessors return references, so a value of the wrong state or kind needs something to refer
// to that outlives the call.
static const std::string kEmpty;
static const std::vector<Value> kNoElements;
static const std::map<std::string, Value> kNoAttrs;

const std::string& Value::AsString() const {
  return state_ == State::kKnown && type_.kind() == TypeKind::kString ? text_ : kEmpty;
}
bool Value::AsBool() const { return state_ == State::kKnown && type_.kind() == TypeKind::kBool && bool_; }
const std::string& Value::AsNumber() const {
  return state_ == State::kKnown && type_.kind() == TypeKind::kNumber ? text_ : kEmpty;
}

std::optional<int64_t> Value::AsInt64() const {
  if (state_ != State::kKnown || type_.kind() != TypeKind::kNumber) return std::nullopt;
  const std::string& t = text_;
  if (t.empty() || t.find_first_of(".IE") != std::string::npos) return std::nullopt;
  size_t i = t[0] == '-' ? 1 : 0;
  if (i >= t.size()) return std::nullopt;
  uint64_t mag = 0;
  for (; i < t.size(); i++) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161 a next digit
    // of 5 still fits in 64 bits, while 6 is refused.
    if (mag > (UINT64_MAX - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (t[0] == '-') {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // The negation is done unsigned because the magnitude of INT64_MIN, 9223372036854775808, has
    // no positive int64 counterpart; the wrapped result converts to exactly INT64_MIN.
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

const std::vector<Value>& Value::Elements() const { return state_ == State::kKnown ? elements_ : kNoElements; }
const std::map<std::string, Value>& Value::MapElements() const {
  return state_ == State::kKnown && type_.kind() == TypeKind::kMap ? attrs_ : kNoAttrs;
}
const std::map<std::string, Value>& Value::Attributes() const {
  return state_ == State::kKnown && type_.kind() != TypeKind::kMap ? attrs_ : kNoAttrs;
}
const Value* Value::Attribute(std::string_view name) const {
  if (state_ != State::kKnown || type_.kind() != TypeKind::kObject) return nullptr;
  // The map's default ordering has no string_view lookup, hence the temporary string. The pointer
  // returned is into attrs_ and lasts only as long as that entry does.
  auto it = attrs_.find(std::string(name));
  return it == attrs_.end() ? nullptr : &it->second;
}

// Callable only on an rvalue, since the value stays marked known while its attributes are gone.
std::map<std::string, Value> Value::TakeAttributes() && {
  if (state_ != State::kKnown) return {};
  return std::move(attrs_);
}

bool Value::Equal(const Value& o) const {
  if (state_ != o.state_ || type_ != o.type_) return false;
  // Two nulls or two unknowns of one type are equal; refinements play no part.
  if (state_ != State::kKnown) return true;
  switch (type_.kind()) {
    case TypeKind::kString:
    case TypeKind::kNumber:
      return text_ == o.text_;
    case TypeKind::kBool:
      return bool_ == o.bool_;
    case TypeKind::kList:
      if (elements_.size() != o.elements_.size()) return false;
      for (size_t i = 0; i < elements_.size(); i++)
        if (!elements_[i].Equal(o.elements_[i])) return false;
      return true;
    case TypeKind::kSet: {
      if (elements_.size() != o.elements_.size()) return false;
      return Key(*this) == Key(o);
    }
    default:
      if (attrs_.size() != o.attrs_.size()) return false;
      // The sizes are already equal, so b cannot run past its end while a is being walked.
      for (auto a = attrs_.begin(), b = o.attrs_.begin(); a != attrs_.end(); ++a, ++b)
        if (a->first != b->first || !a->second.Equal(b->second)) return false;
      return true;
  }
}

std::string Value::Display() const {
  if (state_ == State::kNull) return "<null>";
  if (state_ == State::kUnknown) return "<unknown>";
  switch (type_.kind()) {
    case TypeKind::kString:
      return GoQuote(text_);
    case TypeKind::kNumber:
      return text_;
    case TypeKind::kBool:
      return bool_ ? "true" : "false";
    case TypeKind::kList:
    case TypeKind::kSet: {
      // Sets print in stored order, so two sets that are Equal may still display differently.
      std::string out = "[";
      for (size_t i = 0; i < elements_.size(); i++) {
        if (i) out += ',';
        out += elements_[i].Display();
      }
      return out + "]";
    }
    case TypeKind::kMap: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : attrs_) {
        if (!first) out += ',';
        first = false;
        out += GoQuote(k) + ":" + e.Display();
      }
      return out + "}";
    }
    default: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : attrs_) {
        if (!first) out += ',';
        first = false;
        out += "\"" + k + "\":" + e.Display();
      }
      return out + "}";
    }
  }
}

}  // namespace tf
