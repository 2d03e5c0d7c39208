/*
 * Builds the "Value Conversion Error" diagnostics for reading Terraform values into model structs.
 * The templates in the header call in here when a value does not fit its target or when the field
 * table and the object disagree on names. Both functions only append to the diagnostics, so the
 * caller must itself stop reading after the call.
 */
#include "tf/model.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tf {
namespace model_detail {

namespace {

// Callers pass either typeid names or plain labels such as "object"; whatever does not demangle
// comes back unchanged.
std::string Demangle(std::string_view name) {
  std::string n(name);
  int status = 0;
  char* out = abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !out) return n;
  std::string r(out);
  // The demangler allocates its result with malloc, so it is copied first and then released with
  // free.
  std::free(out);
  return r;
}

// The typed value that can hold every state of a value of this type.
std::string SuggestedType(const Type& t) {
  switch (t.kind()) {
    case TypeKind::kString:
      return "tf::String";
    case TypeKind::kBool:
      return "tf::Bool";
    case TypeKind::kNumber:
      return "tf::Int64";
    case TypeKind::kSet:
      return "tf::Set";
    case TypeKind::kList:
      return "tf::List";
    default:
      return "tf::Object";
  }
}

const char kPrefix[] =
    "An unexpected error was encountered trying to build a value. This is always an error in the provider. "
    "Please report the following to the provider developer:\n\n";

}  // namespace

void ConversionError(const Path& p, const Value& v, std::string_view target, Diagnostics& diags) {
  std::string tt = Demangle(target);
  // Whole-object targets (a model struct) cannot hold null or unknown; typed
  // values can, so for them only a type mismatch brings us here.
  bool struct_target = target == "object" || target == "pointer to struct";
  std::string detail = kPrefix;
  // Nested reads null as nullopt before it gets here, so "pointer to struct" arrives with an
  // unknown value; ReadObject's "object" can arrive with either.
  if (struct_target && v.IsUnknown()) {
    detail +=
        "Received unknown value, however the target type cannot handle unknown values. Use the corresponding "
        "typed value or a custom type that handles unknown values.\n\nPath: " +
        p.String() + "\nTarget Type: " + tt + "\nSuggested Type: " + SuggestedType(v.type());
  } else if (struct_target && v.IsNull()) {
    detail +=
        "Received null value, however the target type cannot handle null values. Use the corresponding typed "
        "value, an optional or a custom type that handles null values.\n\nPath: " +
        p.String() + "\nTarget Type: " + tt + "\nSuggested Type: " + SuggestedType(v.type()) +
        "\nSuggested Optional Type: std::optional<" + tt + ">";
  } else {
    // Also taken by a struct target whose value is known but not an object, for example a string
    // where a model was expected.
    detail += "Received a value of type " + v.type().FriendlyName() +
              ", which the target type cannot hold.\n\nPath: " + p.String() + "\nTarget Type: " + tt +
              "\nSuggested Type: " + SuggestedType(v.type());
  }
  diags.AddAttributeError(p, "Value Conversion Error", std::move(detail));
}

namespace {

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

// Reports both directions in one diagnostic. With fields id and name against attributes id and
// tags, struct_only is {name} and object_only is {tags}, and each list adds its own sentence.
void MismatchError(const Path& p, const std::vector<std::string>& struct_only,
                   const std::vector<std::string>& object_only, Diagnostics& diags) {
  std::string msg = "mismatch between struct and object:";
  if (!struct_only.empty()) msg += " Struct defines fields not found in object: " + JoinNames(struct_only) + ".";
  if (!object_only.empty()) msg += " Object defines fields not found in struct: " + JoinNames(object_only) + ".";
  std::string detail =
      "An unexpected error was encountered trying to convert the Terraform value. This is always an error in the "
      "provider. Please report the following to the provider developer:\n\n";
  // The root object has an empty path, so its message goes without a prefix.
  if (!p.empty()) detail += p.String() + ": ";
  detail += msg;
  diags.AddAttributeError(p, "Value Conversion Error", std::move(detail));
}

}  // namespace model_detail
}  // namespace tf
