/*
 * Shared helpers for the RPC handlers, in three groups. DecodeValue, EncodeResult and CheckKnown
 * stand between wire values and typed ones, and turn failures into diagnostics. StripImportMarker,
 * Demangle and NewUUID handle private data, type names and identifiers. The Validate functions and
 * FindFlagless check definitions before Terraform receives them, recursing through nested
 * attributes. Apart from a random generator per thread and constant tables, nothing is kept
 * between calls.
 */
#include "tf/fw/rpc_support.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string_view>

#include "tf/codec/json.h"
#include "tf/codec/msgpack.h"
#include "tf/fw/plan.h"

namespace tf::fw {

namespace {
// Must stay identical to the key inside kImportPrivate, or StripImportMarker would no longer find
// the marker.
const char kImportMarkerKey[] = ".import_before_read";
}  // namespace
const char kImportPrivate[] = "{\".import_before_read\":\"dHJ1ZQ==\"}";

// Falls back to the mangled name when demangling fails. The buffer comes from malloc, hence the
// copy and the free.
std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string r(out);
  std::free(out);
  return r;
}

std::string NewUUID() {
  // One generator per thread needs no lock. random_device yields 32 bits at a time, so two draws
  // fill the 64-bit seed.
  thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32));
  uint64_t a = rng(), b = rng();
  // Clears the top four bits of the low 16 and sets them to 4: a low part of abcd becomes 0bcd,
  // then 4bcd.
  a = (a & 0xffffffffffff0fffull) | 0x0000000000004000ull;  // version 4
  // Forces the top two bits to 10: a leading byte of ff becomes 3f, then bf.
  b = (b & 0x3fffffffffffffffull) | 0x8000000000000000ull;  // variant 10
  // The text takes 36 characters and a terminator, so 40 bytes are enough.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

// Decodes a wire value against the type. Empty input counts as success and yields null, so callers
// that need a value must test for emptiness first. On failure an error is added and *out is left
// as it was.
bool DecodeValue(const DynamicValue& dv, const Type& t, const char* what, Value* out, Diagnostics& diags) {
  if (dv.empty()) {
    *out = Value::Null(t);
    return true;
  }
  // When both encodings are filled, msgpack is used and the JSON is ignored.
  auto r = !dv.msgpack.empty() ? codec::DecodeMsgpack(dv.msgpack, t) : codec::DecodeJSON(dv.json, t);
  if (!r) {
    diags.AddError(std::string("Unable to Convert ") + what,
                   std::string("An unexpected error was encountered when converting the ") + what +
                       " from the protocol type. This is always an issue with the provider and should be reported "
                       "to the provider developers.\n\nError: " +
                       r.error().message);
    return false;
  }
  *out = std::move(*r);
  return true;
}

// On a mismatch, Conforms gives the offending path for the message, and *out stays untouched.
// Returns true only when the value was encoded.
bool EncodeResult(const Value& v, const Type& t, const char* what, DynamicValue* out, Diagnostics& diags) {
  Path where;
  if (!Conforms(v, t, &where)) {
    diags.AddError("Invalid Result Value",
                   std::string("The ") + what + " produced by the provider does not match the schema" +
                       (where.empty() ? std::string() : " at " + where.String()) +
                       ". This is always an issue with the provider and should be reported to the provider "
                       "developers.");
    return false;
  }
  out->msgpack = codec::EncodeMsgpack(v, t);
  // Clears any earlier JSON so that the result carries one encoding.
  out->json.clear();
  return true;
}

// Adds one error per unknown path, where an empty path stands for the whole value. Returns true
// when nothing was unknown; it never changes the value, so replacing unknowns is left to the
// caller.
bool CheckKnown(const Value& v, const std::string& when, Diagnostics& diags) {
  auto paths = UnknownPaths(v);
  for (const auto& p : paths)
    diags.AddError("Unknown Value After " + when,
                   "After the " + when + " operation, the provider still indicated an unknown value for " +
                       (p.empty() ? std::string("the whole object") : p.String()) +
                       ". All values must be known at this point; this is always an issue with the provider and "
                       "should be reported to the provider developers.");
  return paths.empty();
}

// Removes the import marker and keeps the other keys: kImportPrivate becomes an empty string,
// while the marker plus "k":1 becomes {"k":1}. Text that is not a JSON object, or lacks the
// marker, is returned byte for byte.
std::string StripImportMarker(const std::string& priv) {
  if (priv.empty()) return priv;
  // The last argument turns off exceptions, so bad input gives a discarded value instead of a
  // throw.
  auto j = nlohmann::json::parse(priv, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(kImportMarkerKey)) return priv;
  j.erase(kImportMarkerKey);
  return j.empty() ? std::string() : j.dump();
}

namespace {
// [a-z_][a-z0-9_]*: checked for every attribute of every schema in the first
// GetProviderSchema, where std::regex cost a fifth of the call.
bool ValidName(std::string_view name) {
  // The empty test comes first because name[0] must not be read from an empty view.
  if (name.empty() || !(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}
}  // namespace

namespace {

// The rules Terraform holds a write-only attribute to: only managed
// resources have them, Terraform never keeps a value for them (so none can
// be computed or defaulted), and a set cannot tell its elements apart
// without every value in them.
void ValidateWriteOnlyDefinition(const Attribute& a, const Path& p, SchemaKind kind, bool in_set, Diagnostics& diags) {
  // Each broken rule gets its own error, so one attribute can be reported several times.
  auto invalid = [&](const std::string& why) {
    diags.AddError("Invalid Write-only Attribute",
                   "Attribute \"" + p.String() + "\" is write-only, but " + why +
                       ". This is always an issue with the provider and should be reported to the provider "
                       "developers.");
  };
  if (kind != SchemaKind::kResource)
    invalid(std::string("only managed resources may have write-only attributes, not ") +
            (kind == SchemaKind::kProvider ? "the provider" : "data sources"));
  if (a.computed) invalid("a write-only attribute cannot be computed");
  if (a.default_bool) invalid("a write-only attribute cannot have a default");
  if (in_set) invalid("a write-only attribute cannot be inside a set");
}

}  // namespace

// Walks the attributes depth first and adds errors without stopping, so one pass reports every
// problem it finds.
void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& parent, SchemaKind kind, Diagnostics& diags,
                        bool in_set) {
  static const std::set<std::string> kReservedResource = {"connection", "count",    "depends_on", "for_each",
                                                          "lifecycle",  "provider", "provisioner"};
  static const std::set<std::string> kReservedProvider = {"alias", "version"};
  for (const auto& a : attrs) {
    Path p = parent.AtName(a.name);
    if (!ValidName(a.name))
      diags.AddAttributeError(p, "Invalid Attribute/Block Name",
                              "Names must begin with a lowercase letter (a-z) or underscore (_) and contain only "
                              "lowercase letters, digits (0-9) and underscores. This is always a problem with the "
                              "provider and should be reported to the provider developer.");
    // Reserved names matter only at the root, where the parent path is empty; a nested "count" is
    // accepted. Data sources share the resource list.
    if (parent.empty()) {
      const auto& reserved = kind == SchemaKind::kProvider ? kReservedProvider : kReservedResource;
      if (reserved.count(a.name))
        diags.AddAttributeError(p, "Reserved Root Attribute/Block Name",
                                "\"" + a.name +
                                    "\" is a reserved root attribute/block name. This is to prevent practitioners "
                                    "from needing special Terraform configuration syntax.");
    }
    if (a.default_bool && !a.computed)
      diags.AddError("Schema Using Attribute Default For Non-Computed Attribute",
                     "Attribute \"" + p.String() +
                         "\" must be computed when using default. This is an issue with the provider and should be "
                         "reported to the provider developers.");
    if (a.write_only) ValidateWriteOnlyDefinition(a, p, kind, in_set, diags);
    // in_set stays true for everything below a set: for a set holding a single nested object, the
    // attributes of that object still count as inside it. The set attribute itself is judged by
    // what encloses it.
    if (a.kind == Attribute::Kind::kSingleNested || a.kind == Attribute::Kind::kSetNested)
      ValidateAttributes(a.attributes, p, kind, diags, in_set || a.kind == Attribute::Kind::kSetNested);
  }
}

void ValidateFunctionDefinition(const std::string& name, const FunctionDefinition& definition, Diagnostics& diags) {
  auto invalid = [&](const std::string& what) {
    diags.AddError("Invalid Function Definition",
                   "The function \"" + name + "\" " + what +
                       ". This is always an issue with the provider and should be reported to the provider "
                       "developers.");
  };
  if (!ValidName(name))
    invalid("has a name that is not lowercase letters, digits and underscores, starting with a letter or underscore");
  std::set<std::string> seen;
  // The variadic parameter goes last, so positions in messages count from zero across both kinds:
  // after two ordinary parameters it is position 2.
  std::vector<const FunctionParameter*> params;
  for (const auto& p : definition.parameters) params.push_back(&p);
  if (definition.variadic_parameter) params.push_back(&*definition.variadic_parameter);
  for (size_t i = 0; i < params.size(); i++) {
    const std::string& pn = params[i]->name;
    std::string where = "parameter at position " + std::to_string(i);
    // At most one complaint per parameter. Only valid names enter seen, so two nameless parameters
    // are not also reported as duplicates.
    if (pn.empty())
      invalid("has a " + where + " without a name");
    else if (!ValidName(pn))
      invalid("has a " + where + " whose name \"" + pn + "\" is not lowercase letters, digits and underscores");
    else if (!seen.insert(pn).second)
      invalid("has two parameters named \"" + pn + "\"");
  }
}

// Searches in order, a parent before its children, and stops at the first hit. *out is written
// only when the result is true.
bool FindFlagless(const std::vector<Attribute>& attrs, const std::string& prefix, std::string* out) {
  for (const auto& a : attrs) {
    std::string p = prefix + (prefix.empty() ? "" : ".") + "AttributeName(\"" + a.name + "\")";
    if (!a.required && !a.optional && !a.computed) {
      *out = p;
      return true;
    }
    if ((a.kind == Attribute::Kind::kSingleNested || a.kind == Attribute::Kind::kSetNested) &&
        FindFlagless(a.attributes, p, out))
      return true;
  }
  return false;
}

}  // namespace tf::fw
