#include "tf/value.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace tf {

// ---- Type ----------------------------------------------------------------

struct Type::Rep {
  TypeKind kind = TypeKind::kString;
  std::optional<Type> element;  // list, set, map
  std::vector<std::pair<std::string, Type>> attributes;
};

namespace {

std::shared_ptr<const Type::Rep> PrimitiveRep(TypeKind kind);

}  // namespace

// The string type has no representation object (rep_ is null): values
// default to it, and this keeps their construction free of atomics.
Type::Type() = default;
Type::Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

namespace {
const Type::Rep& StringRep() {
  static const Type::Rep* rep = new Type::Rep();
  return *rep;
}
}  // namespace

namespace {

std::shared_ptr<const Type::Rep> PrimitiveRep(TypeKind kind) {
  // Shared by every primitive type so that copies cost a reference count.
  static const auto* reps = [] {
    auto* r = new std::shared_ptr<const Type::Rep>[4];
    const TypeKind kinds[] = {TypeKind::kString, TypeKind::kBool, TypeKind::kNumber, TypeKind::kDynamic};
    for (int i = 0; i < 4; i++) {
      auto rep = std::make_shared<Type::Rep>();
      rep->kind = kinds[i];
      r[i] = rep;
    }
    return r;
  }();
  switch (kind) {
    case TypeKind::kBool:
      return reps[1];
    case TypeKind::kNumber:
      return reps[2];
    case TypeKind::kDynamic:
      return reps[3];
    default:
      return reps[0];
  }
}

}  // namespace

Type Type::String() { return Type(); }
Type Type::Bool() { return Type(PrimitiveRep(TypeKind::kBool)); }
Type Type::Number() { return Type(PrimitiveRep(TypeKind::kNumber)); }
Type Type::Dynamic() { return Type(PrimitiveRep(TypeKind::kDynamic)); }

static Type CollectionOf(TypeKind kind, Type element) {
  auto rep = std::make_shared<Type::Rep>();
  rep->kind = kind;
  rep->element = std::move(element);
  return Type(std::move(rep));
}

Type Type::List(Type element) { return CollectionOf(TypeKind::kList, std::move(element)); }
Type Type::Set(Type element) { return CollectionOf(TypeKind::kSet, std::move(element)); }
Type Type::Map(Type element) { return CollectionOf(TypeKind::kMap, std::move(element)); }

Type Type::Object(std::vector<std::pair<std::string, Type>> attributes) {
  std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  attributes.erase(std::unique(attributes.begin(), attributes.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   attributes.end());
  auto rep = std::make_shared<Rep>();
  rep->kind = TypeKind::kObject;
  rep->attributes = std::move(attributes);
  return Type(std::move(rep));
}

TypeKind Type::kind() const { return rep_ ? rep_->kind : TypeKind::kString; }
bool Type::IsPrimitive() const {
  TypeKind k = kind();
  return k == TypeKind::kString || k == TypeKind::kBool || k == TypeKind::kNumber;
}
bool Type::IsCollection() const {
  TypeKind k = kind();
  return k == TypeKind::kList || k == TypeKind::kSet || k == TypeKind::kMap;
}

const Type& Type::element() const {
  static const Type kString = Type::String();
  return rep_ && rep_->element ? *rep_->element : kString;
}

const std::vector<std::pair<std::string, Type>>& Type::attributes() const {
  return (rep_ ? *rep_ : StringRep()).attributes;
}

const Type* Type::Attribute(std::string_view name) const {
  const auto& attrs = attributes();
  auto it =
      std::lower_bound(attrs.begin(), attrs.end(), name, [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return nullptr;
  return &it->second;
}

std::string Type::JSON() const {
  switch (kind()) {
    case TypeKind::kString:
      return "\"string\"";
    case TypeKind::kBool:
      return "\"bool\"";
    case TypeKind::kNumber:
      return "\"number\"";
    case TypeKind::kDynamic:
      return "\"dynamic\"";
    case TypeKind::kList:
      return "[\"list\"," + element().JSON() + "]";
    case TypeKind::kSet:
      return "[\"set\"," + element().JSON() + "]";
    case TypeKind::kMap:
      return "[\"map\"," + element().JSON() + "]";
    case TypeKind::kObject: {
      std::string out = "[\"object\",{";
      bool first = true;
      for (const auto& [name, t] : attributes()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        for (char c : name) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += "\":" + t.JSON();
      }
      return out + "}]";
    }
  }
  return "\"dynamic\"";
}

std::string Type::FriendlyName() const {
  switch (kind()) {
    case TypeKind::kString:
      return "string";
    case TypeKind::kBool:
      return "bool";
    case TypeKind::kNumber:
      return "number";
    case TypeKind::kDynamic:
      return "dynamic";
    case TypeKind::kList:
      return "list of " + element().FriendlyName();
    case TypeKind::kSet:
      return "set of " + element().FriendlyName();
    case TypeKind::kMap:
      return "map of " + element().FriendlyName();
    case TypeKind::kObject:
      return "object";
  }
  return "dynamic";
}

bool Type::operator==(const Type& other) const {
  if (rep_ == other.rep_) return true;
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return element() == other.element();
    case TypeKind::kObject: {
      const auto& a = attributes();
      const auto& b = other.attributes();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); i++)
        if (a[i].first != b[i].first || a[i].second != b[i].second) return false;
      return true;
    }
    default:
      return true;
  }
}

// ---- Numbers -------------------------------------------------------------

std::optional<std::string> CanonicalDecimal(std::string_view t) {
  constexpr size_t kMaxDigits = 4096;
  if (t == "Inf" || t == "+Inf") return std::string("Inf");
  if (t == "-Inf") return std::string("-Inf");
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  std::string digits;  // all significant digits, integer part then fraction
  int64_t point = 0;   // digits before the decimal point
  bool any = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    digits += t[i++];
    point++;
    any = true;
    if (digits.size() > kMaxDigits) return std::nullopt;
  }
  if (i < t.size() && t[i] == '.') {
    i++;
    bool frac = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      digits += t[i++];
      frac = any = true;
      if (digits.size() > kMaxDigits) return std::nullopt;
    }
    if (!frac && point == 0) return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) eneg = t[i++] == '-';
    if (i >= t.size()) return std::nullopt;
    int64_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      e = e * 10 + (t[i++] - '0');
      if (e > static_cast<int64_t>(kMaxDigits)) return std::nullopt;
    }
    point += eneg ? -e : e;
  }
  if (i != t.size()) return std::nullopt;
  // Strip leading zeros (moving the point) and trailing zeros.
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') lead++;
  digits.erase(0, lead);
  point -= static_cast<int64_t>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return std::string("0");
  if (point > static_cast<int64_t>(kMaxDigits) || point < -static_cast<int64_t>(kMaxDigits)) return std::nullopt;
  std::string out = neg ? "-" : "";
  int64_t n = static_cast<int64_t>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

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
  auto canon = CanonicalDecimal(decimal);
  v.text_ = canon ? std::move(*canon) : std::move(decimal);
  return v;
}

Value Value::Int64(int64_t n) {
  Value v;
  v.type_ = Type::Number();
  v.state_ = State::kKnown;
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
  for (size_t i = 0; exact && i < ta.size(); ++i, ++it) exact = it->first == ta[i].first;
  if (exact) {
    v.attrs_ = std::move(attributes);
  } else {
    it = attributes.begin();
    for (const auto& [name, t] : ta) {
      while (it != attributes.end() && it->first < name) ++it;
      if (it != attributes.end() && it->first == name)
        v.attrs_.emplace_hint(v.attrs_.end(), name, std::move(it->second));
      else
        v.attrs_.emplace_hint(v.attrs_.end(), name, Value::Null(t));
    }
  }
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
    if (mag > (UINT64_MAX - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (t[0] == '-') {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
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
  auto it = attrs_.find(std::string(name));
  return it == attrs_.end() ? nullptr : &it->second;
}

std::map<std::string, Value> Value::TakeAttributes() && {
  if (state_ != State::kKnown) return {};
  return std::move(attrs_);
}

bool Value::Equal(const Value& o) const {
  if (state_ != o.state_ || type_ != o.type_) return false;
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

// ---- Go quoting ------------------------------------------------------------

namespace {

// Code points Go's unicode.IsPrint rejects above U+007E: controls, format
// characters, separators other than U+0020, surrogates, private use,
// noncharacters and the larger unassigned stretches. Sorted, inclusive.
struct Range {
  uint32_t lo, hi;
};
// clang-format off
constexpr Range kNonPrint[] = {
    {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0378, 0x0379}, {0x0380, 0x0383}, {0x038B, 0x038B},
    {0x038D, 0x038D}, {0x03A2, 0x03A2}, {0x0530, 0x0530}, {0x0557, 0x0558}, {0x058B, 0x058C},
    {0x0590, 0x0590}, {0x05C8, 0x05CF}, {0x05EB, 0x05EE}, {0x05F5, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070E, 0x070F}, {0x074B, 0x074C}, {0x07B2, 0x07BF}, {0x07FB, 0x07FC},
    {0x082E, 0x082F}, {0x083F, 0x083F}, {0x085C, 0x085D}, {0x085F, 0x085F}, {0x086B, 0x086F},
    {0x088F, 0x0897}, {0x08E2, 0x08E2}, {0x0984, 0x0984}, {0x0E3B, 0x0E3E}, {0x0E5C, 0x0E80},
    {0x0FDB, 0x0FFF}, {0x10C6, 0x10C6}, {0x10C8, 0x10CC}, {0x10CE, 0x10CF}, {0x1680, 0x1680},
    {0x169D, 0x169F}, {0x180E, 0x180E}, {0x1A9A, 0x1A9F}, {0x1ACF, 0x1AFF}, {0x1FFF, 0x1FFF},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x2072, 0x2073}, {0x208F, 0x208F},
    {0x209D, 0x209F}, {0x20C1, 0x20CF}, {0x20F1, 0x20FF}, {0x218C, 0x218F}, {0x2427, 0x243F},
    {0x244B, 0x245F}, {0x2B74, 0x2B75}, {0x2B96, 0x2B96}, {0x2CF4, 0x2CF8}, {0x2D26, 0x2D26},
    {0x2D28, 0x2D2C}, {0x2D2E, 0x2D2F}, {0x2D68, 0x2D6E}, {0x2D71, 0x2D7E}, {0x2D97, 0x2D9F},
    {0x2E5E, 0x2E7F}, {0x2E9A, 0x2E9A}, {0x2EF4, 0x2EFF}, {0x2FD6, 0x2FEF}, {0x3000, 0x3000},
    {0x3040, 0x3040}, {0x3097, 0x3098}, {0x3100, 0x3104}, {0x3130, 0x3130}, {0x318F, 0x318F},
    {0x31E4, 0x31EE}, {0x321F, 0x321F}, {0xA48D, 0xA48F}, {0xA4C7, 0xA4CF}, {0xA62C, 0xA63F},
    {0xA6F8, 0xA6FF}, {0xA7CB, 0xA7CF}, {0xA7DA, 0xA7F1}, {0xA82D, 0xA82F}, {0xA83A, 0xA83F},
    {0xA878, 0xA87F}, {0xA8C6, 0xA8CD}, {0xA8DA, 0xA8DF}, {0xA954, 0xA95E}, {0xA97D, 0xA97F},
    {0xA9CE, 0xA9CE}, {0xA9DA, 0xA9DD}, {0xA9FF, 0xA9FF}, {0xAA37, 0xAA3F}, {0xAA4E, 0xAA4F},
    {0xAA5A, 0xAA5B}, {0xAAC3, 0xAADA}, {0xAAF7, 0xAB00}, {0xAB6C, 0xAB6F}, {0xABEE, 0xABEF},
    {0xABFA, 0xABFF}, {0xD7A4, 0xD7AF}, {0xD7C7, 0xD7CA}, {0xD7FC, 0xF8FF}, {0xFA6E, 0xFA6F},
    {0xFADA, 0xFAFF}, {0xFB07, 0xFB12}, {0xFB18, 0xFB1C}, {0xFB37, 0xFB37}, {0xFB3D, 0xFB3D},
    {0xFB3F, 0xFB3F}, {0xFB42, 0xFB42}, {0xFB45, 0xFB45}, {0xFBC3, 0xFBD2}, {0xFD90, 0xFD91},
    {0xFDC8, 0xFDCE}, {0xFDD0, 0xFDEF}, {0xFE1A, 0xFE1F}, {0xFE53, 0xFE53}, {0xFE67, 0xFE67},
    {0xFE6C, 0xFE6F}, {0xFE75, 0xFE75}, {0xFEFD, 0xFF00}, {0xFFBF, 0xFFC1}, {0xFFC8, 0xFFC9},
    {0xFFD0, 0xFFD1}, {0xFFD8, 0xFFD9}, {0xFFDD, 0xFFDF}, {0xFFE7, 0xFFE7}, {0xFFEF, 0xFFFB},
    {0xFFFE, 0xFFFF},
    // Supplementary planes: a few format characters and the big unassigned areas.
    {0x1000C, 0x1000C}, {0x10027, 0x10027}, {0x1003B, 0x1003B}, {0x1003E, 0x1003E},
    {0x1004E, 0x1004F}, {0x1005E, 0x1007F}, {0x100FB, 0x100FF}, {0x10103, 0x10106},
    {0x10134, 0x10136}, {0x1018F, 0x1018F}, {0x1019D, 0x1019F}, {0x101A1, 0x101CF},
    {0x101FE, 0x1027F}, {0x1029D, 0x1029F}, {0x102D1, 0x102DF}, {0x102FC, 0x102FF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0D0, 0x1F0D0},
    {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F},
    {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF}, {0x1F6D8, 0x1F6DB},
    {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF}, {0x1F777, 0x1F77A}, {0x1F7DA, 0x1F7DF},
    {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F},
    {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8B2, 0x1F8FF},
    {0x1FA54, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA7D, 0x1FA7F}, {0x1FA89, 0x1FA8F},
    {0x1FABE, 0x1FABE}, {0x1FAC6, 0x1FACD}, {0x1FADC, 0x1FADF}, {0x1FAE9, 0x1FAEF},
    {0x1FAF9, 0x1FAFF}, {0x1FB93, 0x1FB93}, {0x1FBCB, 0x1FBEF}, {0x1FBFA, 0x1FFFF},
    {0x2A6E0, 0x2A6FF}, {0x2B73A, 0x2B73F}, {0x2B81E, 0x2B81F}, {0x2CEA2, 0x2CEAF},
    {0x2EBE1, 0x2F7FF}, {0x2FA1E, 0x2FFFF}, {0x3134B, 0x3134F}, {0x323B0, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};
// clang-format on

}  // namespace

bool IsPrintRune(uint32_t r) {
  if (r < 0x20) return false;
  if (r < 0x7F) return true;
  if (r > 0x10FFFF) return false;
  size_t lo = 0, hi = sizeof(kNonPrint) / sizeof(kNonPrint[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (r < kNonPrint[mid].lo)
      hi = mid;
    else if (r > kNonPrint[mid].hi)
      lo = mid + 1;
    else
      return false;
  }
  return true;
}

namespace {

// Decodes one rune as Go does: invalid sequences give width 1 and no rune.
bool DecodeRune(std::string_view s, size_t i, uint32_t* r, size_t* width) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *r = c, *width = 1;
    return true;
  }
  size_t n;
  uint32_t min, v;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  if (b(1) < lo || b(1) > hi) return false;
  v = (v << 6) | (b(1) & 0x3F);
  for (size_t k = 2; k < n; k++) {
    if (b(k) < 0x80 || b(k) > 0xBF) return false;
    v = (v << 6) | (b(k) & 0x3F);
  }
  if (v < min) return false;
  *r = v, *width = n;
  return true;
}

}  // namespace

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t w;
    if (!DecodeRune(s, i, &r, &w)) {
      out += "\xef\xbf\xbd";
      i++;
      continue;
    }
    out.append(s.substr(i, w));
    i += w;
  }
  return out;
}

std::string GoQuote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t w;
    if (!DecodeRune(s, i, &r, &w)) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      i++;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, w));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default: {
          char buf[16];
          if (r < 0x20 || r == 0x7F)
            std::snprintf(buf, sizeof buf, "\\x%02x", r);
          else if (r < 0x10000)
            std::snprintf(buf, sizeof buf, "\\u%04x", r);
          else
            std::snprintf(buf, sizeof buf, "\\U%08x", r);
          out += buf;
        }
      }
    }
    i += w;
  }
  out += '"';
  return out;
}

// ---- Typed wrappers ----------------------------------------------------------

std::string String::Display() const { return ToValue().Display(); }
Value String::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::String());
    case Value::State::kUnknown:
      return Value::Unknown(Type::String());
    default:
      return Value::String(v_);
  }
}
std::optional<String> String::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kString) return std::nullopt;
  if (v.IsNull()) return String::Null();
  if (v.IsUnknown()) return String::Unknown();
  return String::Of(v.AsString());
}

std::string Bool::Display() const { return ToValue().Display(); }
Value Bool::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::Bool());
    case Value::State::kUnknown:
      return Value::Unknown(Type::Bool());
    default:
      return Value::Bool(v_);
  }
}
std::optional<Bool> Bool::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kBool) return std::nullopt;
  if (v.IsNull()) return Bool::Null();
  if (v.IsUnknown()) return Bool::Unknown();
  return Bool::Of(v.AsBool());
}

std::string Int64::Display() const { return ToValue().Display(); }
Value Int64::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::Number());
    case Value::State::kUnknown:
      return Value::Unknown(Type::Number());
    default:
      return Value::Int64(v_);
  }
}
std::optional<Int64> Int64::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kNumber) return std::nullopt;
  if (v.IsNull()) return Int64::Null();
  if (v.IsUnknown()) return Int64::Unknown();
  auto n = v.AsInt64();
  if (!n) return std::nullopt;
  return Int64::Of(*n);
}

std::vector<std::string> Collection::Strings() const {
  std::vector<std::string> out;
  for (const auto& e : Elements())
    if (e.IsKnown() && e.type().kind() == TypeKind::kString) out.push_back(e.AsString());
  return out;
}

Set Set::OfStrings(const std::vector<std::string>& elements) {
  std::vector<Value> vs;
  for (const auto& s : elements) vs.push_back(Value::String(s));
  return Of(Type::String(), std::move(vs));
}
std::optional<Set> Set::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kSet) return std::nullopt;
  return Set(v);
}

List List::OfStrings(const std::vector<std::string>& elements) {
  std::vector<Value> vs;
  for (const auto& s : elements) vs.push_back(Value::String(s));
  return Of(Type::String(), std::move(vs));
}
std::optional<List> List::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kList) return std::nullopt;
  return List(v);
}

}  // namespace tf
