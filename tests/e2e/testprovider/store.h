// A tiny object store in one JSON file (path from TFTEST_STORE), so that
// the end-to-end tests can inspect and change objects behind Terraform's back.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tf/value.h"

namespace tftest {

// Runs `fn` on the whole document under an exclusive file lock and writes
// it back when `fn` returns true. Errors come back as text ("" on success).
std::string WithStore(const std::function<bool(nlohmann::json& doc)>& fn);

// Known values only; the store never sees unknowns.
nlohmann::json ToJSON(const tf::Value& v);
tf::Value FromJSON(const nlohmann::json& j, const tf::Type& t);

}  // namespace tftest
