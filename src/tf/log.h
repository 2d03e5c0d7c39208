// Structured logging into Terraform's provider log: one JSON object per
// line on the process's original stderr, in the format go-plugin parses.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace tf::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kOff };

using Fields = std::map<std::string, std::string>;

void Trace(const base::Context& ctx, std::string_view message, const Fields& fields = {});
void Debug(const base::Context& ctx, std::string_view message, const Fields& fields = {});
void Info(const base::Context& ctx, std::string_view message, const Fields& fields = {});
void Warn(const base::Context& ctx, std::string_view message, const Fields& fields = {});
void Error(const base::Context& ctx, std::string_view message, const Fields& fields = {});

// Whether a line at `level` is written: callers skip building a message or
// fields that nobody would read.
bool Enabled(Level level);

// A JSON body as text with the named members removed wherever they occur
// (at any depth), for logging request bodies without their secrets. Text
// that is not JSON comes back as "<redacted: not JSON>".
std::string RedactJSON(std::string_view json, const std::vector<std::string>& members);

// Fields added to every line logged on this thread while the scope lives
// (the framework sets tf_rpc, tf_req_id, tf_resource_type, ...).
class ScopedFields {
 public:
  explicit ScopedFields(Fields fields);
  ~ScopedFields();
  ScopedFields(const ScopedFields&) = delete;
  ScopedFields& operator=(const ScopedFields&) = delete;

 private:
  Fields previous_;
};

// Set once at start: the @module name (the provider type, "kestrelon") and
// the provider address; the level comes from TF_LOG_PROVIDER_<TYPE>.
void Init(std::string_view module, std::string_view provider_address);

// For a plugin that Terraform runs and whose stderr it reads: lines below
// the level at which Terraform keeps the plugin's lines (TF_LOG_PROVIDER,
// else TF_LOG; with neither set it drops them all) are not written at all.
// Terraform would parse each one and throw it away.
void FollowClientLevel();

}  // namespace tf::log
