// The plugin server: handshake, AutoMTLS, gRPC services, debug mode.
#pragma once

#include <string>

#include "base/result.h"
#include "tf/provider.h"

namespace tf::plugin {

struct ServeOptions {
  ProviderFactory factory;
  std::string address;  // e.g. registry.terraform.io/kestrelon/kestrelon
  bool debug = false;   // managed debug mode: print TF_REATTACH_PROVIDERS, serve until interrupted
};

// Serves until Terraform stops the plugin (or, in debug mode, until SIGINT).
base::Status Serve(const ServeOptions& options);

}  // namespace tf::plugin
