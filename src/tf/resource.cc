/*
 * Names the type held in provider data and implements the import that writes an ID into one
 * attribute. Registered names sit in one process-wide map behind a mutex, and a lookup tries that
 * map before demangling the C++ name.
 */
#include "tf/resource.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeindex>

namespace tf {

namespace {

std::mutex& NamesMutex() {
  static std::mutex mu;
  return mu;
}
// Callers hold NamesMutex() for as long as they use the map or an iterator into it.
std::map<std::type_index, std::string>& Names() {
  static std::map<std::type_index, std::string> names;
  return names;
}

}  // namespace

void RegisterProviderDataTypeName(const std::type_info& type, std::string name) {
  std::lock_guard<std::mutex> lock(NamesMutex());
  // Registering a type again replaces its earlier name.
  Names()[std::type_index(type)] = std::move(name);
}

std::string ProviderDataTypeName(const ProviderData& data) {
  if (!data.has_value()) return "<nil>";
  {
    std::lock_guard<std::mutex> lock(NamesMutex());
    auto it = Names().find(std::type_index(data.type()));
    // The name is copied out while the lock is still held.
    if (it != Names().end()) return it->second;
  }
  int status = 0;
  // __cxa_demangle allocates the result with malloc, hence the std::free below.
  char* out = abi::__cxa_demangle(data.type().name(), nullptr, nullptr, &status);
  if (status != 0 || !out) return data.type().name();
  std::string r(out);
  std::free(out);
  return r;
}

void ImportStatePassthroughID(const Context& ctx, const Path& path, const ImportStateRequest& req,
                              ImportStateResponse& resp) {
  if (path.empty()) {
    resp.diagnostics.AddError(
        "Resource Import Passthrough Missing Attribute Path",
        "This is always an error in the provider. Please report the following to the provider developer:\n\n"
        "Resource ImportState method call to ImportStatePassthroughID path must be set to a valid attribute path "
        "that can accept a string value.");
    return;
  }
  // An empty ID leaves the state untouched and adds no diagnostic.
  if (req.id.empty()) return;
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, path, Value::String(req.id)));
}

}  // namespace tf
