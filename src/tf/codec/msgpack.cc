/*
 * Converts typed values to and from msgpack, including nulls, unknown values with refinements, and
 * dynamic values that travel with their type. On the way in, Reader cuts the bytes into Items, one
 * header or scalar at a time, and Decoder recurses over the wanted Type and pulls the Items it
 * needs. On the way out, Encode recurses over value and type in the same manner and Writer picks
 * the byte forms. Refinements are a msgpack map inside an extension payload, so both directions
 * use a second Reader or Writer for them. Decoding keeps its first error in the Reader, while
 * encoding has no error path.
 */
#include "tf/codec/msgpack.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tf/codec/json.h"

namespace tf::codec {

namespace {

// Bounds the recursion of Decoder::Decode and Reader::Skip. The top value has depth 0, so depth 64
// is the last one accepted.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxExtPayload = 1024;
// The limit in bytes for a string prefix written by EncodeUnknown. It is well below
// kMaxExtPayload, the longest refinement payload that the decoder accepts.
constexpr size_t kMaxPrefix = 256;

// The exact decimal text of a double (every finite double has one).
std::string ExactDecimal(double d) {
  if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
  // The smallest double needs 1074 decimals, so 1100 lose nothing. The largest has 309 digits
  // before the point; with sign, point and terminator that makes 1412 characters at most, which
  // fits the buffer.
  char buf[1600];
  std::snprintf(buf, sizeof buf, "%.1100f", d);
  auto canon = CanonicalDecimal(buf);
  return canon ? *canon : std::string("0");
}

// ---- decoding --------------------------------------------------------------

struct Item {
  // kind decides which of the fields below are meaningful. bytes is a view into the input, so
  // whoever keeps the text longer than the input has to copy it. For kArray and kMap only the
  // count is here; the elements are still unread.
  enum Kind { kNil, kBool, kInt, kUint, kFloat, kStr, kBin, kArray, kMap, kExt } kind = kNil;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view bytes;  // str, bin, ext payload
  uint32_t count = 0;      // array, map
  int8_t ext_type = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  size_t remaining() const { return d_.size() - pos_; }
  bool done() const { return pos_ == d_.size(); }
  const std::string& error() const { return err_; }
  // The first message wins, so an outer caller that fails again while unwinding cannot hide the
  // original cause.
  bool Fail(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    return false;
  }

  // Reads one header plus its scalar or byte payload. After an array the caller must read count
  // more values, after a map twice as many, or the cursor no longer stands at the start of a
  // value.
  bool Next(Item* it) {
    uint8_t c = 0;
    if (!Byte(&c)) return false;
    if (c <= 0x7f) return SetUint(it, c);
    // The byte itself is the number as a signed 8-bit value: 0xff is -1 and 0xe0 is -32.
    if (c >= 0xe0) return SetInt(it, static_cast<int8_t>(c));
    if (c >= 0x80 && c <= 0x8f) return SetCount(it, Item::kMap, c & 0x0f);
    if (c >= 0x90 && c <= 0x9f) return SetCount(it, Item::kArray, c & 0x0f);
    if (c >= 0xa0 && c <= 0xbf) return Bytes(it, Item::kStr, c & 0x1f);
    uint64_t n;
    switch (c) {
      case 0xc0:
        it->kind = Item::kNil;
        return true;
      case 0xc2:
        it->kind = Item::kBool, it->b = false;
        return true;
      case 0xc3:
        it->kind = Item::kBool, it->b = true;
        return true;
      case 0xc4:
        return Uint(1, &n) && Bytes(it, Item::kBin, n);
      case 0xc5:
        return Uint(2, &n) && Bytes(it, Item::kBin, n);
      case 0xc6:
        return Uint(4, &n) && Bytes(it, Item::kBin, n);
      case 0xc7:
        return Uint(1, &n) && Ext(it, n);
      case 0xc8:
        return Uint(2, &n) && Ext(it, n);
      case 0xc9:
        return Uint(4, &n) && Ext(it, n);
      case 0xca: {
        if (!Uint(4, &n)) return false;
        // The bits are copied rather than converted, since they already are the IEEE 754 pattern.
        // Widening the float to double afterwards is exact.
        uint32_t bits = static_cast<uint32_t>(n);
        float f;
        std::memcpy(&f, &bits, 4);
        it->kind = Item::kFloat, it->f = f;
        return true;
      }
      case 0xcb: {
        if (!Uint(8, &n)) return false;
        double f;
        std::memcpy(&f, &n, 8);
        it->kind = Item::kFloat, it->f = f;
        return true;
      }
      case 0xcc:
        return Uint(1, &n) && SetUint(it, n);
      case 0xcd:
        return Uint(2, &n) && SetUint(it, n);
      case 0xce:
        return Uint(4, &n) && SetUint(it, n);
      case 0xcf:
        return Uint(8, &n) && SetUint(it, n);
      case 0xd0:
        // The cast to the width that was read restores the sign: 0xd0 0x9c reads n = 156, which as
        // int8_t is -100. Without it the value would stay positive.
        return Uint(1, &n) && SetInt(it, static_cast<int8_t>(n));
      case 0xd1:
        return Uint(2, &n) && SetInt(it, static_cast<int16_t>(n));
      case 0xd2:
        return Uint(4, &n) && SetInt(it, static_cast<int32_t>(n));
      case 0xd3:
        return Uint(8, &n) && SetInt(it, static_cast<int64_t>(n));
      case 0xd4:
        return Ext(it, 1);
      case 0xd5:
        return Ext(it, 2);
      case 0xd6:
        return Ext(it, 4);
      case 0xd7:
        return Ext(it, 8);
      case 0xd8:
        return Ext(it, 16);
      case 0xd9:
        return Uint(1, &n) && Bytes(it, Item::kStr, n);
      case 0xda:
        return Uint(2, &n) && Bytes(it, Item::kStr, n);
      case 0xdb:
        return Uint(4, &n) && Bytes(it, Item::kStr, n);
      case 0xdc:
        return Uint(2, &n) && SetCount(it, Item::kArray, n);
      case 0xdd:
        return Uint(4, &n) && SetCount(it, Item::kArray, n);
      case 0xde:
        return Uint(2, &n) && SetCount(it, Item::kMap, n);
      case 0xdf:
        return Uint(4, &n) && SetCount(it, Item::kMap, n);
      default:
        // The single-byte ranges above and the cases of this switch cover every other byte value,
        // so only 0xc1 can get here.
        return Fail("invalid msgpack byte 0xc1");
    }
  }

  // Skips one whole value (used for refinement entries we do not know).
  bool Skip(int depth) {
    if (depth > kMaxDepth) return Fail("msgpack value nested too deeply");
    Item it;
    if (!Next(&it)) return false;
    // A map entry is a key and a value, hence twice the count. The product is formed in 64 bits
    // because count may use all of its 32. Scalars, strings and extensions were consumed whole by
    // Next.
    uint64_t n = it.kind == Item::kArray ? it.count : it.kind == Item::kMap ? 2ull * it.count : 0;
    for (uint64_t k = 0; k < n; k++)
      if (!Skip(depth + 1)) return false;
    return true;
  }

 private:
  bool Byte(uint8_t* c) {
    if (pos_ >= d_.size()) return Fail("unexpected end of msgpack data");
    *c = static_cast<uint8_t>(d_[pos_++]);
    return true;
  }
  bool Uint(int width, uint64_t* n) {
    if (remaining() < static_cast<size_t>(width)) return Fail("unexpected end of msgpack data");
    uint64_t v = 0;
    // Most significant byte first: 0x01 0x2c gives 1 * 256 + 44 = 300.
    for (int k = 0; k < width; k++) v = (v << 8) | static_cast<uint8_t>(d_[pos_++]);
    *n = v;
    return true;
  }
  bool Bytes(Item* it, Item::Kind kind, uint64_t n) {
    // Comparing n with what is left, rather than adding it to pos_, cannot overflow, and it has to
    // come before the cast to size_t.
    if (n > remaining()) return Fail("unexpected end of msgpack data");
    it->kind = kind;
    it->bytes = d_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // The type byte stands between the length and the payload and is not part of the length, so it
  // must be read before Bytes.
  bool Ext(Item* it, uint64_t n) {
    uint8_t t;
    if (!Byte(&t)) return false;
    if (!Bytes(it, Item::kExt, n)) return false;
    it->ext_type = static_cast<int8_t>(t);
    return true;
  }
  bool SetCount(Item* it, Item::Kind kind, uint64_t n) {
    // Every element takes at least one byte: a count beyond what is left is
    // malformed, and checking it here keeps hostile counts from allocating.
    uint64_t min_bytes = kind == Item::kMap ? 2 * n : n;
    if (min_bytes > remaining()) return Fail("unexpected end of msgpack data");
    it->kind = kind;
    it->count = static_cast<uint32_t>(n);
    return true;
  }
  static bool SetUint(Item* it, uint64_t n) {
    it->kind = Item::kUint, it->u = n;
    return true;
  }
  static bool SetInt(Item* it, int64_t n) {
    it->kind = Item::kInt, it->i = n;
    return true;
  }

  std::string_view d_;
  size_t pos_ = 0;
  std::string err_;
};

// Accepts each form in which a number may arrive: integers, floats, and decimal text in a string
// or binary. NaN has no decimal text and is refused, while a float infinity passes as "Inf" or
// "-Inf".
bool NumberText(const Item& it, std::string* out) {
  switch (it.kind) {
    case Item::kInt:
      *out = std::to_string(it.i);
      return true;
    case Item::kUint:
      *out = std::to_string(it.u);
      return true;
    case Item::kFloat:
      if (std::isnan(it.f)) return false;
      *out = ExactDecimal(it.f);
      return true;
    case Item::kStr:
    case Item::kBin: {
      auto canon = CanonicalDecimal(it.bytes);
      if (!canon) return false;
      *out = *canon;
      return true;
    }
    default:
      return false;
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view d) : r_(d) {}
  Reader& reader() { return r_; }

  bool Decode(const Type& t, int depth, Value* out) {
    if (depth > kMaxDepth) return r_.Fail("msgpack value nested too deeply");
    Item it;
    if (!r_.Next(&it)) return false;
    // Nil and extensions are handled before the type is looked at, so null and unknown are
    // accepted in place of a value of any type, dynamic included.
    if (it.kind == Item::kNil) {
      *out = Value::Null(t);
      return true;
    }
    if (it.kind == Item::kExt) return Unknown(it, t, out);
    switch (t.kind()) {
      case TypeKind::kDynamic: {
        if (it.kind != Item::kArray || it.count != 2) return r_.Fail("dynamic value must be a [type, value] pair");
        Item ti;
        if (!r_.Next(&ti)) return false;
        if (ti.kind != Item::kBin && ti.kind != Item::kStr) return r_.Fail("dynamic value type must be JSON bytes");
        auto real = ParseTypeJSON(ti.bytes);
        if (!real) return r_.Fail("dynamic value type: " + real.error().message);
        if (real->kind() == TypeKind::kDynamic) return r_.Fail("dynamic value type cannot be dynamic");
        // The type has been consumed, so the cursor is at the second element. For 0x92 0xc4 0x08
        // "string" 0xa1 0x61 the eight bytes, quotes included, parse as the string type, and the
        // rest decodes as the string "a".
        return Decode(*real, depth + 1, out);
      }
      case TypeKind::kString:
        if (it.kind != Item::kStr && it.kind != Item::kBin) return r_.Fail("string value required");
        *out = Value::String(std::string(it.bytes));
        return true;
      case TypeKind::kBool:
        if (it.kind != Item::kBool) return r_.Fail("bool value required");
        *out = Value::Bool(it.b);
        return true;
      case TypeKind::kNumber: {
        std::string text;
        if (!NumberText(it, &text)) return r_.Fail("number value required");
        *out = Value::Number(std::move(text));
        return true;
      }
      case TypeKind::kList:
      case TypeKind::kSet: {
        if (it.kind != Item::kArray) return r_.Fail(t.FriendlyName() + " value required (array)");
        std::vector<Value> el;
        el.reserve(it.count);
        for (uint32_t k = 0; k < it.count; k++) {
          Value e;
          if (!Decode(t.element(), depth + 1, &e)) return false;
          el.push_back(std::move(e));
        }
        *out = t.kind() == TypeKind::kList ? Value::List(t.element(), std::move(el))
                                           : Value::Set(t.element(), std::move(el));
        return true;
      }
      case TypeKind::kMap: {
        if (it.kind != Item::kMap) return r_.Fail("map value required");
        std::map<std::string, Value> el;
        for (uint32_t k = 0; k < it.count; k++) {
          Item key;
          if (!r_.Next(&key)) return false;
          if (key.kind != Item::kStr && key.kind != Item::kBin) return r_.Fail("map keys must be strings");
          std::string name(key.bytes);
          // Unlike the JSON decoder, which lets the last one win, a repeated key is an error here.
          if (el.count(name)) return r_.Fail("duplicate map key \"" + name + "\"");
          Value e;
          if (!Decode(t.element(), depth + 1, &e)) return false;
          el.emplace(std::move(name), std::move(e));
        }
        *out = Value::Map(t.element(), std::move(el));
        return true;
      }
      case TypeKind::kObject: {
        if (it.kind != Item::kMap) return r_.Fail("object value required (map)");
        size_t want = t.attributes().size();
        // Together with the refusal of unknown and duplicate names below, an equal count means
        // that every attribute occurs exactly once. A null attribute must therefore be sent as
        // nil, not left out.
        if (it.count != want)
          return r_.Fail("an object with " + std::to_string(want) + " attributes is required (" +
                         std::to_string(it.count) + " given)");
        std::map<std::string, Value> attrs;
        const auto& ta = t.attributes();
        for (uint32_t k = 0; k < it.count; k++) {
          Item key;
          if (!r_.Next(&key)) return false;
          if (key.kind != Item::kStr && key.kind != Item::kBin) return r_.Fail("object keys must be strings");
          // Terraform sends the keys sorted: try the k-th attribute first.
          const Type* at = k < ta.size() && ta[k].first == key.bytes ? &ta[k].second : t.Attribute(key.bytes);
          std::string name(key.bytes);
          if (!at) return r_.Fail("unsupported attribute \"" + name + "\"");
          // attrs is sorted, so a name greater than its last key cannot be present yet. That saves
          // the duplicate lookup and lets the insertion use the end as its hint. With keys a, c, b
          // only the b takes the slower path; a second a in a row is not greater either, so it is
          // looked up and refused.
          bool in_order = attrs.empty() || attrs.rbegin()->first < name;
          if (!in_order && attrs.count(name)) return r_.Fail("duplicate attribute \"" + name + "\"");
          Value e;
          if (!Decode(*at, depth + 1, &e)) return false;
          if (in_order)
            attrs.emplace_hint(attrs.end(), std::move(name), std::move(e));
          else
            attrs.emplace(std::move(name), std::move(e));
        }
        *out = Value::Object(t, std::move(attrs));
        return true;
      }
    }
    return r_.Fail("unsupported type");
  }

 private:
  bool Unknown(const Item& it, const Type& t, Value* out) {
    // Extension 12 carries refinements. Any other type means a plain unknown, provided that its
    // payload is at most one byte long.
    if (it.ext_type != 12) {
      if (it.bytes.size() > 1) return r_.Fail("unsupported msgpack extension");
      *out = Value::Unknown(t);
      return true;
    }
    if (it.bytes.size() > kMaxExtPayload) return r_.Fail("refinement payload too long");
    Refinements ref;
    // A separate Reader confines the entries to the payload: a count or length that is too large
    // fails here instead of running on into the next value.
    Reader pr(it.bytes);
    Item m;
    if (!pr.Next(&m) || m.kind != Item::kMap) return r_.Fail("refinement payload must be a map");
    for (uint32_t k = 0; k < m.count; k++) {
      Item key;
      if (!pr.Next(&key)) return r_.Fail("malformed refinement: " + pr.error());
      int64_t id = key.kind == Item::kUint ? static_cast<int64_t>(key.u) : key.kind == Item::kInt ? key.i : -1;
      // id was set to -1 for a key of another kind, but this check returns before the switch can
      // use it.
      if (key.kind != Item::kUint && key.kind != Item::kInt) return r_.Fail("refinement keys must be integers");
      bool ok = true;
      switch (id) {
        case 1: {
          Item v;
          ok = pr.Next(&v) && v.kind == Item::kBool;
          // The entry states whether the value may be null, so it is the inverse of the field:
          // false on the wire gives not_null = true. EncodeUnknown inverts it again.
          if (ok) ref.not_null = !v.b;
          break;
        }
        case 2: {
          Item v;
          ok = pr.Next(&v) && (v.kind == Item::kStr || v.kind == Item::kBin);
          // The entry is read and checked whatever the type is, but stored only where it applies.
          // The same holds for the number bounds and the lengths below.
          if (ok && t.kind() == TypeKind::kString) ref.string_prefix = std::string(v.bytes);
          break;
        }
        case 3:
        case 4: {
          Item arr, num, inc;
          std::string text;
          // The operands run from left to right, so this order is the wire order: a pair of the
          // bound and a flag telling whether the bound itself is included.
          ok = pr.Next(&arr) && arr.kind == Item::kArray && arr.count == 2 && pr.Next(&num) && NumberText(num, &text) &&
               pr.Next(&inc) && inc.kind == Item::kBool;
          if (ok && t.kind() == TypeKind::kNumber) {
            (id == 3 ? ref.number_lower : ref.number_upper) = text;
            (id == 3 ? ref.number_lower_inclusive : ref.number_upper_inclusive) = inc.b;
          }
          break;
        }
        case 5:
        case 6: {
          Item v;
          ok = pr.Next(&v) && (v.kind == Item::kUint || v.kind == Item::kInt);
          int64_t n = v.kind == Item::kUint ? static_cast<int64_t>(v.u) : v.i;
          if (ok && t.IsCollection()) (id == 5 ? ref.length_lower : ref.length_upper) = n;
          break;
        }
        default:
          // The value has to be consumed even though it is ignored, otherwise the loop would take
          // it for the next key.
          ok = pr.Skip(0);
          break;  // refinements we do not know are ignored
      }
      if (!ok) return r_.Fail("malformed refinement");
    }
    if (!pr.done()) return r_.Fail("trailing bytes in refinement payload");
    *out = Value::Unknown(t, ref);
    return true;
  }

  Reader r_;
};

// ---- encoding --------------------------------------------------------------

class Writer {
 public:
  std::string out;

  void Nil() { out += '\xc0'; }
  void Bool(bool b) { out += b ? '\xc3' : '\xc2'; }
  // Picks the shortest form that holds n. For example, 300 is above 0xff, so it becomes 0xcd 0x01
  // 0x2c.
  void Uint(uint64_t n) {
    if (n <= 0x7f) {
      out += static_cast<char>(n);
    } else if (n <= 0xff) {
      out += '\xcc';
      Be(n, 1);
    } else if (n <= 0xffff) {
      out += '\xcd';
      Be(n, 2);
    } else if (n <= 0xffffffffu) {
      out += '\xce';
      Be(n, 4);
    } else {
      out += '\xcf';
      Be(n, 8);
    }
  }
  void Int(int64_t n) {
    // Non-negative numbers share the unsigned forms, so below this line n is negative and only the
    // lower limits need checking.
    if (n >= 0) return Uint(static_cast<uint64_t>(n));
    if (n >= -32) {
      out += static_cast<char>(static_cast<int8_t>(n));
    } else if (n >= INT8_MIN) {
      out += '\xd0';
      // Be writes only the low bytes, and in two's complement these are the narrower number: -33
      // goes out as 0xd0 0xdf.
      Be(static_cast<uint64_t>(n), 1);
    } else if (n >= INT16_MIN) {
      out += '\xd1';
      Be(static_cast<uint64_t>(n), 2);
    } else if (n >= INT32_MIN) {
      out += '\xd2';
      Be(static_cast<uint64_t>(n), 4);
    } else {
      out += '\xd3';
      Be(static_cast<uint64_t>(n), 8);
    }
  }
  void Float(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    out += '\xcb';
    Be(bits, 8);
  }
  void Str(std::string_view s) {
    size_t n = s.size();
    if (n <= 31) {
      // Up to 31 the length sits in the low five bits of the header, so a string of 5 bytes starts
      // with 0xa5.
      out += static_cast<char>(0xa0 | n);
    } else if (n <= 0xff) {
      out += '\xd9';
      Be(n, 1);
    } else if (n <= 0xffff) {
      out += '\xda';
      Be(n, 2);
    } else {
      out += '\xdb';
      Be(n, 4);
    }
    out.append(s);
  }
  void Bin(std::string_view s) {
    size_t n = s.size();
    if (n <= 0xff) {
      out += '\xc4';
      Be(n, 1);
    } else if (n <= 0xffff) {
      out += '\xc5';
      Be(n, 2);
    } else {
      out += '\xc6';
      Be(n, 4);
    }
    out.append(s);
  }
  void Array(size_t n) { Header(n, 0x90, '\xdc', '\xdd'); }
  void Map(size_t n) { Header(n, 0x80, '\xde', '\xdf'); }
  void Ext(int8_t type, std::string_view payload) {
    size_t n = payload.size();
    // These five sizes have headers of their own that imply the length. Any other size, zero
    // included, needs an explicit length: 3 bytes start with 0xc7 0x03.
    switch (n) {
      case 1:
        out += '\xd4';
        break;
      case 2:
        out += '\xd5';
        break;
      case 4:
        out += '\xd6';
        break;
      case 8:
        out += '\xd7';
        break;
      case 16:
        out += '\xd8';
        break;
      default:
        if (n <= 0xff) {
          out += '\xc7';
          Be(n, 1);
        } else if (n <= 0xffff) {
          out += '\xc8';
          Be(n, 2);
        } else {
          out += '\xc9';
          Be(n, 4);
        }
    }
    out += static_cast<char>(type);
    out.append(payload);
  }

  // Integers that fit int64 as ints, exactly representable fractions as
  // float64, everything else as the decimal text.
  void Number(const std::string& text) {
    if (text == "Inf") return Float(HUGE_VAL);
    if (text == "-Inf") return Float(-HUGE_VAL);
    // A text without a point is an integer. One beyond int64, such as 9223372036854775808, goes
    // out as a string, which NumberText reads back.
    if (text.find('.') == std::string::npos) {
      Value probe = Value::Number(text);
      if (auto n = probe.AsInt64()) return Int(*n);
      return Str(text);
    }
    // A double with a fraction has at most 1074 decimals, so a text this long cannot match one and
    // the costly conversion is skipped.
    if (text.size() < 1200) {
      double d = std::strtod(text.c_str(), nullptr);
      // The round trip decides. The double nearest to 0.1 is really 0.1000000000000000055...,
      // which differs from the text, so 0.1 is sent as a string and keeps its value.
      if (std::isfinite(d) && ExactDecimal(d) == text) return Float(d);
    }
    Str(text);
  }

 private:
  void Be(uint64_t n, int width) {
    for (int k = width - 1; k >= 0; k--) out += static_cast<char>((n >> (8 * k)) & 0xff);
  }
  void Header(size_t n, int fix, char c16, char c32) {
    if (n <= 15) {
      // The count shares the byte with the marker: an array of 3 elements is 0x90 | 3 = 0x93.
      out += static_cast<char>(fix | static_cast<int>(n));
    } else if (n <= 0xffff) {
      out += c16;
      Be(n, 2);
    } else {
      out += c32;
      Be(n, 4);
    }
  }
};

// Cuts a prefix to at most max bytes without splitting a UTF-8 sequence.
std::string_view CutPrefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be dropped. While it is a continuation byte, the cut would fall
  // inside a character, so it moves back. If a two-byte character occupies bytes 255 and 256 and
  // max is 256, s[256] is a continuation byte, n becomes 255 and the whole character goes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

void EncodeUnknown(Writer& w, const Value& v) {
  const auto& ref = v.refinements();
  Writer p;
  size_t entries = 0;
  if (ref) {
    const Type& t = v.type();
    bool num = t.kind() == TypeKind::kNumber, str = t.kind() == TypeKind::kString, coll = t.IsCollection();
    // The map header comes before its entries, so they are counted first. Each condition here must
    // match the one on its write below, or the header would announce the wrong number of entries.
    entries = (ref->not_null ? 1 : 0) + (str && ref->string_prefix ? 1 : 0) + (num && ref->number_lower ? 1 : 0) +
              (num && ref->number_upper ? 1 : 0) + (coll && ref->length_lower ? 1 : 0) +
              (coll && ref->length_upper ? 1 : 0);
    p.Map(entries);
    // Written inverted, as Decoder::Unknown expects it.
    if (ref->not_null) p.Uint(1), p.Bool(!*ref->not_null);
    if (str && ref->string_prefix) p.Uint(2), p.Str(CutPrefix(*ref->string_prefix, kMaxPrefix));
    if (num && ref->number_lower)
      p.Uint(3), p.Array(2), p.Number(*ref->number_lower), p.Bool(ref->number_lower_inclusive.value_or(true));
    if (num && ref->number_upper)
      p.Uint(4), p.Array(2), p.Number(*ref->number_upper), p.Bool(ref->number_upper_inclusive.value_or(true));
    if (coll && ref->length_lower) p.Uint(5), p.Int(*ref->length_lower);
    if (coll && ref->length_upper) p.Uint(6), p.Int(*ref->length_upper);
  }
  // An unknown without refinements must be the plain extension 0.
  if (entries == 0)
    w.Ext(0, std::string_view("\0", 1));
  else
    w.Ext(12, p.out);
}

void Encode(Writer& w, const Value& v, const Type& t) {
  if (t.kind() == TypeKind::kDynamic && v.type().kind() != TypeKind::kDynamic) {
    // A value whose type is known travels with it, nulls and unknowns too.
    w.Array(2);
    // The type must precede the value, because the decoder needs it to read what follows. The call
    // after it uses v.type(), so this branch is not entered again for the same value.
    w.Bin(v.type().JSON());
    return Encode(w, v, v.type());
  }
  if (v.IsNull()) return w.Nil();
  if (v.IsUnknown()) return EncodeUnknown(w, v);
  switch (t.kind()) {
    case TypeKind::kString:
      return w.Str(v.AsString());
    case TypeKind::kBool:
      return w.Bool(v.AsBool());
    case TypeKind::kNumber:
      return w.Number(v.AsNumber());
    case TypeKind::kList:
    case TypeKind::kSet:
      w.Array(v.Elements().size());
      for (const auto& e : v.Elements()) Encode(w, e, t.element());
      return;
    case TypeKind::kMap:
      w.Map(v.MapElements().size());
      for (const auto& [k, e] : v.MapElements()) w.Str(k), Encode(w, e, t.element());
      return;
    case TypeKind::kObject:
      // The header counts the type's attributes and the loop writes each of them, with nil for one
      // that the value lacks. That keeps the count right and satisfies the decoder's demand for
      // every attribute.
      w.Map(t.attributes().size());
      for (const auto& [name, at] : t.attributes()) {
        w.Str(name);
        const Value* a = v.Attribute(name);
        if (a)
          Encode(w, *a, at);
        else
          w.Nil();
      }
      return;
    case TypeKind::kDynamic:
      return w.Nil();
  }
}

}  // namespace

base::Result<Value> DecodeMsgpack(std::string_view data, const Type& type) {
  Decoder d(data);
  Value v;
  if (!d.Decode(type, 0, &v)) return base::Error{d.reader().error()};
  // Decode stops after one value, so leftover bytes would go unnoticed without this check.
  if (!d.reader().done()) return base::Error{"trailing bytes after msgpack value"};
  return v;
}

std::string EncodeMsgpack(const Value& v, const Type& type) {
  Writer w;
  Encode(w, v, type);
  // out is a member of a local object, not a local variable itself, so without the explicit move
  // it would be copied.
  return std::move(w.out);
}

}  // namespace tf::codec
