// What every RPC does around the provider's own call: decoding what
// Terraform sent, encoding and checking what the provider produced, and the
// checks a schema must pass before Terraform sees it.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "tf/diagnostics.h"
#include "tf/fw/server.h"
#include "tf/path.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace tf::fw {

// The private data of an imported resource: {".import_before_read": base64("true")}
extern const char kImportPrivate[];

std::string Demangle(const char* name);

template <class T>
std::string DynamicTypeName(const T& obj) {
  return Demangle(typeid(obj).name());
}

std::string NewUUID();

inline Diagnostics& DiagsOf(Diagnostics& d) { return d; }
template <class R>
Diagnostics& DiagsOf(R& r) {
  return r.diagnostics;
}

bool DecodeValue(const DynamicValue& dv, const Type& t, const char* what, Value* out, Diagnostics& diags);

// Encodes a result the provider produced, after checking that it has the
// schema's shape (a wrong shape would only fail later, inside Terraform).
bool EncodeResult(const Value& v, const Type& t, const char* what, DynamicValue* out, Diagnostics& diags);

// Reports unknowns left in a result that must be wholly known.
bool CheckKnown(const Value& v, const std::string& when, Diagnostics& diags);

std::string StripImportMarker(const std::string& priv);

enum class SchemaKind { kProvider, kResource, kDataSource };

// The checks of a schema's definition (names, reserved names, defaults,
// write-only rules); `in_set` says the attributes are inside a set.
void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& parent, SchemaKind kind, Diagnostics& diags,
                        bool in_set = false);

// The checks of a function's definition: its name and its parameters' names.
void ValidateFunctionDefinition(const std::string& name, const FunctionDefinition& definition, Diagnostics& diags);

// The first attribute without required/optional/computed, as the path text
// the wire conversion reports.
bool FindFlagless(const std::vector<Attribute>& attrs, const std::string& prefix, std::string* out);

}  // namespace tf::fw
