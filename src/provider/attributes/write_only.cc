/*
 * Builds the schema texts for an attribute's write-only twin and its version attribute, rejects a
 * configuration that sets both twins, and reads the write-only value. That value is read from the
 * configuration because Terraform keeps it out of plan and state, so a change to it alone shows up
 * only through the version attribute. The functions share no state.
 */
#include "provider/attributes/write_only.h"

namespace kestrelon::provider::attributes {

std::string WriteOnlyDescription(const std::string& stored, const std::string& version, const std::string& object,
                                 const std::string& stored_description) {
  std::string text = stored_description;
  // The space joins the two texts; an empty stored description adds none, so the result then
  // starts at "Write-only:".
  if (!text.empty()) text += " ";
  return text + "Write-only: sent to the platform as `" + stored +
         "` is, but never kept in Terraform's plan or state (Terraform 1.11 or later). Changing it alone " +
         "changes nothing; change `" + version + "` as well to send the new value, which replaces the " + object +
         ". Conflicts with `" + stored + "`.";
}

std::string WriteOnlyVersionDescription(const std::string& write_only, const std::string& object) {
  return "Any number, kept in state: changing it sends `" + write_only + "` again, which replaces the " + object + ".";
}

namespace {

// A failed read counts as unset and its diagnostics are dropped here, so the conflict check
// reports only a pair it could read.
bool IsSet(const tf::Context& ctx, const tf::Config& config, const tf::Path& path) {
  tf::Value v;
  if (config.GetAttributeValue(ctx, path, &v).HasError()) return false;
  return !v.IsNull();
}

}  // namespace

void RefuseBothTwins(const tf::Context& ctx, const tf::Config& config, const tf::Path& stored,
                     const tf::Path& write_only, tf::Diagnostics& diags) {
  if (!IsSet(ctx, config, stored) || !IsSet(ctx, config, write_only)) return;
  diags.AddAttributeError(write_only, "Invalid Attribute Combination",
                          "\"" + stored.String() + "\" and \"" + write_only.String() + "\" cannot both be set: \"" +
                              write_only.String() + "\" sends the same value as \"" + stored.String() +
                              "\" without keeping it in the Terraform state. Set only one of them.");
}

void ReadWriteOnly(const tf::Context& ctx, const tf::Config& config, const tf::Path& write_only, tf::String* out,
                   tf::Diagnostics& diags) {
  diags.Append(config.GetAttribute(ctx, write_only, out));
}

}  // namespace kestrelon::provider::attributes
