/*
 * Turns JSON text into typed values and type constraints, and writes values back as JSON. Decoding
 * takes two passes: Parser reads the whole text into a Node tree, then FromNode walks that tree
 * beside the wanted Type, or TypeFromNode turns it into a Type. A dynamic value carries its own
 * type as JSON, so FromNode calls TypeFromNode in the middle of its walk. Encoding is one
 * recursive pass in Write, which appends to a shared string. The recursive helpers signal failure
 * by returning false, and the public functions at the end turn the message into a base::Error.
 */
#include "tf/codec/json.h"

#include <cstdio>
#include <memory>

#include "base/text.h"
namespace tf::codec {

namespace {

// Bounds the recursion of Parse, TypeFromNode and FromNode, so deeply nested input ends in an
// error instead of exhausting the stack. The top value has depth 0, so depth 128 is the last one
// accepted.
constexpr int kMaxDepth = 128;

// A parsed JSON document that keeps numbers as their text, so that big or
// precise numbers survive unchanged.
struct Member;
// kind decides which fields count: b for kBool, text for kNumber and kString, items for kArray,
// members for kObject. The strings are owned copies, so a tree can outlive the text it was parsed
// from.
struct Node {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  std::string text;  // number or string
  std::vector<Node> items;
  std::vector<Member> members;
};
// Node holds a vector of Member while Member holds a Node by value, hence the forward declaration
// above. Members stay in document order with duplicates kept; the code that reads them decides
// which one wins.
struct Member {
  std::string first;
  Node second;
};

// A recursive descent parser with one cursor, i_. On success each parsing method leaves the cursor
// just past what it consumed, and the next method relies on that.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  base::Result<Node> ParseDocument() {
    Node n;
    if (!Parse(&n, 0)) return base::Error{err_};
    // Trailing whitespace is fine, anything else is an error. This also catches leftovers of a
    // value that ended early: in "01" Number stops after the 0, and the 1 is reported here at
    // offset 1.
    Ws();
    if (i_ != s_.size())
      return base::Error{"invalid JSON: unexpected data after the value at offset " + std::to_string(i_)};
    return n;
  }

 private:
  // Keeps the first message only and returns false, so that callers can write "return Fail(...)".
  // The offset is wherever the cursor stands at that moment.
  bool Fail(const std::string& what) {
    if (err_.empty()) err_ = "invalid JSON: " + what + " at offset " + std::to_string(i_);
    return false;
  }
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) i_++;
  }
  // substr shortens itself at the end of the input, so a cut-off "nul" simply compares unequal.
  // What follows the word is left to the caller: "nullx" passes here and fails on the x.
  bool Lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return Fail("unexpected token");
    i_ += w.size();
    return true;
  }
  bool Parse(Node* n, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    Ws();
    if (i_ >= s_.size()) return Fail("unexpected end of input");
    char c = s_[i_];
    switch (c) {
      case 'n':
        n->kind = Node::kNull;
        return Lit("null");
      case 't':
        n->kind = Node::kBool, n->b = true;
        return Lit("true");
      case 'f':
        n->kind = Node::kBool, n->b = false;
        return Lit("false");
      case '"':
        n->kind = Node::kString;
        return String(&n->text);
      case '[': {
        n->kind = Node::kArray;
        i_++;
        Ws();
        // Only this check admits an empty array. After a comma the loop goes straight to Parse, so
        // "[1,]" fails on the ']' as an unexpected character.
        if (i_ < s_.size() && s_[i_] == ']') return i_++, true;
        for (;;) {
          Node e;
          if (!Parse(&e, depth + 1)) return false;
          n->items.push_back(std::move(e));
          Ws();
          if (i_ < s_.size() && s_[i_] == ',') {
            i_++;
            continue;
          }
          if (i_ < s_.size() && s_[i_] == ']') return i_++, true;
          return Fail("expected ',' or ']'");
        }
      }
      case '{': {
        n->kind = Node::kObject;
        i_++;
        Ws();
        if (i_ < s_.size() && s_[i_] == '}') return i_++, true;
        for (;;) {
          Ws();
          std::string key;
          // String skips the opening quote without looking at it, so the quote has to be confirmed
          // here first.
          if (i_ >= s_.size() || s_[i_] != '"') return Fail("expected an object key");
          if (!String(&key)) return false;
          Ws();
          if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected ':'");
          i_++;
          Node e;
          if (!Parse(&e, depth + 1)) return false;
          n->members.push_back(Member{std::move(key), std::move(e)});
          Ws();
          if (i_ < s_.size() && s_[i_] == ',') {
            i_++;
            continue;
          }
          if (i_ < s_.size() && s_[i_] == '}') return i_++, true;
          return Fail("expected ',' or '}'");
        }
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(n);
        return Fail("unexpected character");
    }
  }
  // Checks the JSON number grammar but converts nothing; the matched text is stored as it stands.
  // Parse has already seen a '-' or a digit at the cursor, so the first read is in range.
  bool Number(Node* n) {
    size_t start = i_;
    // Returns whether at least one digit was consumed, which is what rejects "-", "1." and "1e".
    auto digits = [&] {
      size_t b = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') i_++;
      return i_ > b;
    };
    if (s_[i_] == '-') i_++;
    if (i_ < s_.size() && s_[i_] == '0') {
      i_++;
    } else if (!digits()) {
      return Fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      i_++;
      if (!digits()) return Fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      i_++;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) i_++;
      if (!digits()) return Fail("invalid number");
    }
    n->kind = Node::kNumber;
    n->text = std::string(s_.substr(start, i_ - start));
    return true;
  }
  bool Hex4(uint32_t* r) {
    if (i_ + 4 > s_.size()) return Fail("invalid \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return Fail("invalid \\u escape");
    }
    *r = v;
    return true;
  }
  bool String(std::string* out) {
    i_++;  // opening quote
    for (;;) {
      if (i_ >= s_.size()) return Fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
      // and would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return Fail("unterminated string");
      char e = s_[i_++];
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t r = 0;
          if (!Hex4(&r)) return false;
          // A high surrogate needs a second escape to form one code point. For D83D and DE00 the
          // sum below is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (r >= 0xD800 && r <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            size_t save = i_;
            i_ += 2;
            uint32_t lo = 0;
            if (!Hex4(&lo)) return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;
              r = 0xFFFD;
            }
          } else if (r >= 0xD800 && r <= 0xDFFF) {
            r = 0xFFFD;  // a lone surrogate, as Go decodes it
          }
          base::AppendRune(*out, r);
          break;
        }
        default:
          return Fail("invalid escape");
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string err_;
};

// Builds a Type from its JSON form, either a bare name or an array headed by a constructor name.
// For ["map","number"] k is "map", the recursion on items[1] gives number, and the result is a map
// of numbers. The returns use the comma operator: assign the result or message, then yield true or
// false.
bool TypeFromNode(const Node& n, int depth, Type* out, std::string* err) {
  if (depth > kMaxDepth) return *err = "type nested too deeply", false;
  if (n.kind == Node::kString) {
    if (n.text == "string") return *out = Type::String(), true;
    if (n.text == "number") return *out = Type::Number(), true;
    if (n.text == "bool") return *out = Type::Bool(), true;
    if (n.text == "dynamic") return *out = Type::Dynamic(), true;
    return *err = "unsupported type \"" + n.text + "\"", false;
  }
  if (n.kind != Node::kArray || n.items.size() < 2 || n.items[0].kind != Node::kString)
    return *err = "invalid type constraint", false;
  const std::string& k = n.items[0].text;
  if (k == "list" || k == "set" || k == "map") {
    if (n.items.size() != 2) return *err = "invalid " + k + " type constraint", false;
    Type e;
    if (!TypeFromNode(n.items[1], depth + 1, &e, err)) return false;
    *out = k == "list" ? Type::List(e) : k == "set" ? Type::Set(e) : Type::Map(e);
    return true;
  }
  if (k == "object") {
    // A third element (optional attribute names) may follow; it does not change the shape.
    if (n.items.size() > 3 || n.items[1].kind != Node::kObject) return *err = "invalid object type constraint", false;
    std::vector<std::pair<std::string, Type>> attrs;
    for (const auto& [name, t] : n.items[1].members) {
      Type at;
      if (!TypeFromNode(t, depth + 1, &at, err)) return false;
      attrs.emplace_back(name, at);
    }
    *out = Type::Object(std::move(attrs));
    return true;
  }
  return *err = "unsupported type \"" + k + "\"", false;
}

// Passed unchanged through every recursive call of FromNode, so the choice holds at any depth.
struct Mode {
  bool ignore_undefined;
};

bool FromNode(const Node& n, const Type& t, Mode mode, const std::string& where, int depth, Value* out,
              std::string* err) {
  // where is the path to the current value, such as a.b[0], and is empty at the top, where the
  // message gets no prefix.
  auto fail = [&](const std::string& what) {
    *err = (where.empty() ? "" : where + ": ") + what;
    return false;
  };
  if (depth > kMaxDepth) return fail("value nested too deeply");
  // Handled before the type switch, so null fits every type. For a dynamic type, a bare null gives
  // a null of dynamic type, while {"value":null,"type":"string"} gives a null string.
  if (n.kind == Node::kNull) return *out = Value::Null(t), true;
  switch (t.kind()) {
    case TypeKind::kDynamic: {
      if (n.kind != Node::kObject) return fail("dynamic value must be an object with \"value\" and \"type\"");
      const Node* val = nullptr;
      const Node* typ = nullptr;
      for (const auto& [k, v] : n.members) {
        if (k == "value")
          val = &v;
        else if (k == "type")
          typ = &v;
        else
          return fail("unexpected member \"" + k + "\" in dynamic value");
      }
      if (!val || !typ) return fail("dynamic value must have \"value\" and \"type\"");
      Type real;
      // Collected apart from err so that fail can put the path in front of it.
      std::string terr;
      if (!TypeFromNode(*typ, 0, &real, &terr)) return fail(terr);
      if (real.kind() == TypeKind::kDynamic) return fail("dynamic value type cannot be dynamic");
      return FromNode(*val, real, mode, where, depth + 1, out, err);
    }
    case TypeKind::kString:
      // A number becomes a string with its source text, so 1.50 stays "1.50". These scalar
      // conversions do not look at mode, so DecodeJSON accepts them as well as DecodeRawStateJSON.
      if (n.kind == Node::kString || n.kind == Node::kNumber) return *out = Value::String(n.text), true;
      if (n.kind == Node::kBool) return *out = Value::String(n.b ? "true" : "false"), true;
      return fail("string value required");
    case TypeKind::kNumber: {
      if (n.kind != Node::kNumber && n.kind != Node::kString) return fail("number value required");
      auto canon = CanonicalDecimal(n.text);
      if (!canon || *canon == "Inf" || *canon == "-Inf") return fail("invalid number " + GoQuote(n.text));
      return *out = Value::Number(*canon), true;
    }
    case TypeKind::kBool:
      if (n.kind == Node::kBool) return *out = Value::Bool(n.b), true;
      if (n.kind == Node::kString && (n.text == "true" || n.text == "1")) return *out = Value::Bool(true), true;
      if (n.kind == Node::kString && (n.text == "false" || n.text == "0")) return *out = Value::Bool(false), true;
      if (n.kind == Node::kNumber) {
        auto canon = CanonicalDecimal(n.text);
        if (canon && *canon == "1") return *out = Value::Bool(true), true;
        if (canon && *canon == "0") return *out = Value::Bool(false), true;
      }
      return fail("bool value required");
    case TypeKind::kList:
    case TypeKind::kSet: {
      if (n.kind != Node::kArray) return fail(t.FriendlyName() + " value required (array)");
      std::vector<Value> el;
      for (size_t k = 0; k < n.items.size(); k++) {
        Value e;
        if (!FromNode(n.items[k], t.element(), mode, where + "[" + std::to_string(k) + "]", depth + 1, &e, err))
          return false;
        el.push_back(std::move(e));
      }
      *out = t.kind() == TypeKind::kList ? Value::List(t.element(), std::move(el))
                                         : Value::Set(t.element(), std::move(el));
      return true;
    }
    case TypeKind::kMap: {
      if (n.kind != Node::kObject) return fail("map value required (object)");
      std::map<std::string, Value> el;
      for (const auto& [k, v] : n.members) {
        Value e;
        if (!FromNode(v, t.element(), mode, where + "[" + GoQuote(k) + "]", depth + 1, &e, err)) return false;
        // Assignment rather than insertion: if a key occurs twice, the last value wins. Object
        // attributes below behave the same way.
        el[k] = std::move(e);
      }
      *out = Value::Map(t.element(), std::move(el));
      return true;
    }
    case TypeKind::kObject: {
      if (n.kind != Node::kObject) return fail("object value required");
      std::map<std::string, Value> attrs;
      for (const auto& [k, v] : n.members) {
        const Type* at = t.Attribute(k);
        if (!at) {
          // The skipped value is never converted, so its content cannot cause a type error; it
          // only had to be valid JSON.
          if (mode.ignore_undefined) continue;
          return fail("unsupported attribute \"" + k + "\"");
        }
        Value e;
        if (!FromNode(v, *at, mode, where.empty() ? k : where + "." + k, depth + 1, &e, err)) return false;
        attrs[k] = std::move(e);
      }
      *out = Value::Object(t, std::move(attrs));  // missing attributes become null
      return true;
    }
  }
  return fail("unsupported type");
}

// The text is parsed completely before any conversion, so a syntax error near the end is reported
// ahead of a type mismatch near the start.
base::Result<Value> Decode(std::string_view json, const Type& type, Mode mode) {
  auto doc = Parser(json).ParseDocument();
  if (!doc) return doc.error();
  Value v;
  std::string err;
  if (!FromNode(*doc, type, mode, "", 0, &v, &err)) return base::Error{err};
  return v;
}

void Quote(std::string_view s, std::string& out) { base::AppendJSONString(out, s, base::JSONEscape::kPlain); }

// Appends v to out as type t asks. On failure out keeps the part already written, so callers have
// to discard it.
bool Write(const Value& v, const Type& t, std::string& out, std::string* err) {
  // The wrapper carries the value's own type, for nulls too. The inner call passes v.type() as the
  // type, so this condition is false there and the recursion does not repeat.
  if (t.kind() == TypeKind::kDynamic && v.type().kind() != TypeKind::kDynamic) {
    out += "{\"value\":";
    if (!Write(v, v.type(), out, err)) return false;
    out += ",\"type\":" + v.type().JSON() + "}";
    return true;
  }
  if (v.IsNull()) return out += "null", true;
  if (v.IsUnknown()) return *err = "unknown values cannot be written as JSON", false;
  switch (t.kind()) {
    case TypeKind::kString:
      Quote(v.AsString(), out);
      return true;
    case TypeKind::kBool:
      out += v.AsBool() ? "true" : "false";
      return true;
    case TypeKind::kNumber:
      if (v.AsNumber() == "Inf" || v.AsNumber() == "-Inf") return *err = "infinity cannot be written as JSON", false;
      out += v.AsNumber();
      return true;
    case TypeKind::kList:
    case TypeKind::kSet: {
      out += '[';
      bool first = true;
      for (const auto& e : v.Elements()) {
        if (!first) out += ',';
        first = false;
        if (!Write(e, t.element(), out, err)) return false;
      }
      out += ']';
      return true;
    }
    case TypeKind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.MapElements()) {
        if (!first) out += ',';
        first = false;
        Quote(k, out);
        out += ':';
        if (!Write(e, t.element(), out, err)) return false;
      }
      out += '}';
      return true;
    }
    case TypeKind::kObject: {
      out += '{';
      bool first = true;
      // The type drives the loop, not the value, so every attribute is written and one the value
      // lacks comes out as null.
      for (const auto& [name, at] : t.attributes()) {
        if (!first) out += ',';
        first = false;
        Quote(name, out);
        out += ':';
        const Value* a = v.Attribute(name);
        if (!a) {
          out += "null";
        } else if (!Write(*a, at, out, err)) {
          return false;
        }
      }
      out += '}';
      return true;
    }
    case TypeKind::kDynamic:
      out += "null";
      return true;
  }
  return false;
}

}  // namespace

base::Result<Type> ParseTypeJSON(std::string_view json) {
  auto doc = Parser(json).ParseDocument();
  if (!doc) return doc.error();
  Type t;
  std::string err;
  if (!TypeFromNode(*doc, 0, &t, &err)) return base::Error{err};
  return t;
}

base::Result<Value> DecodeJSON(std::string_view json, const Type& type) { return Decode(json, type, Mode{false}); }

base::Result<Value> DecodeRawStateJSON(std::string_view json, const Type& type) {
  return Decode(json, type, Mode{true});
}

// Returns the text only when Write succeeds; on an error the partial output is dropped with the
// local string.
base::Result<std::string> EncodeJSON(const Value& v, const Type& type) {
  std::string out, err;
  if (!Write(v, type, out, &err)) return base::Error{err};
  return out;
}

}  // namespace tf::codec
