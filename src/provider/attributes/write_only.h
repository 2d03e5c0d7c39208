// Write-only twins of stored secrets: "<name>_wo" sends the value of
// "<name>" without Terraform keeping it in plan or state, and
// "<name>_wo_version" is how a configuration asks to send it again.
#pragma once

#include <string>

#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::attributes {

// The markdown of a write-only twin, after the stored attribute's own text.
std::string WriteOnlyDescription(const std::string& stored, const std::string& version, const std::string& object,
                                 const std::string& stored_description);
std::string WriteOnlyVersionDescription(const std::string& write_only, const std::string& object);

// An error at the twin when the configuration sets both it and its stored
// attribute (paths from the root; neither is checked below an unknown
// parent).
void RefuseBothTwins(const tf::Context& ctx, const tf::Config& config, const tf::Path& stored,
                     const tf::Path& write_only, tf::Diagnostics& diags);

// The twin's configured value (null when unset), for Create.
void ReadWriteOnly(const tf::Context& ctx, const tf::Config& config, const tf::Path& write_only, tf::String* out,
                   tf::Diagnostics& diags);

}  // namespace kestrelon::provider::attributes
