// The plugin server: handshake, AutoMTLS, gRPC services, debug mode.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "tf/provider.h"

namespace tf::plugin {

struct ServeOptions {
  ProviderFactory factory;
  std::string address;  // e.g. registry.terraform.io/kestrelon/kestrelon
  bool debug = false;   // managed debug mode: print TF_REATTACH_PROVIDERS, serve until interrupted
  // SchemaReply(factory, address), made when the binary was built: the
  // first GetProviderSchema of every process is answered from it. Empty:
  // each process builds its schemas for that call.
  std::string_view schema_reply;
};

// The GetProviderSchema reply of the provider `factory` makes, serialized as
// it goes on the wire; the same bytes for the same provider code.
std::string SchemaReply(ProviderFactory factory, const std::string& address);

// Serves until Terraform stops the plugin (or, in debug mode, until SIGINT).
base::Status Serve(const ServeOptions& options);

}  // namespace tf::plugin
