// terraform-provider-kestrelon: the process entry.
#include "provider/provider.h"
#include "schema_reply.h"
#include "tf/plugin/cli.h"

#ifndef KESTRELON_VERSION
#define KESTRELON_VERSION "dev"
#endif

namespace {

// Set at build time (KESTRELON_VERSION); "dev" otherwise.
const char* const kVersion = KESTRELON_VERSION;

// Runs before every other initialiser of the program, so that nothing at all
// happens without a home directory (not even -h).
__attribute__((constructor(101))) void CheckHomeDirectory() { tf::plugin::RequireHomeDirectory(); }

}  // namespace

int main(int argc, char** argv) {
  return tf::plugin::Main(argc, argv, kestrelon::provider::New(kVersion), std::string(kestrelon::kProviderAddress),
                          kestrelon::BuiltSchemaReply());
}
