// Provider functions (Terraform 1.8 and later): pure computations that a
// configuration calls as provider::<provider>::<name>(...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/value.h"

namespace tf {

struct FunctionParameter {
  std::string name;
  Type type = Type::String();
  // Terraform itself refuses null and unknown arguments unless allowed; the
  // framework checks again before Run.
  bool allow_null = false;
  bool allow_unknown = false;
  std::string description;           // plain
  std::string markdown_description;  // wins over the plain one on the wire
};

struct FunctionDefinition {
  std::string summary;
  std::string description;
  std::string markdown_description;
  std::string deprecation_message;
  std::vector<FunctionParameter> parameters;
  std::optional<FunctionParameter> variadic_parameter;
  Type return_type = Type::String();
};

struct FunctionMetadataResponse {
  std::string name;
};
struct FunctionDefinitionResponse {
  FunctionDefinition definition;
  Diagnostics diagnostics;
};

// What a call reports when it fails: a text for the user and, when one
// argument is at fault, its position (from 0). Terraform shows an
// argument's text as `Invalid value for "<parameter>" parameter: <text>.`,
// so such a text names neither and has no final period.
struct FunctionError {
  std::string text;
  std::optional<int64_t> argument;
};

struct FunctionRunRequest {
  // One per parameter, then the variadic ones, each decoded with its
  // parameter's type.
  std::vector<Value> arguments;
};
struct FunctionRunResponse {
  Value result;  // of the definition's return type
  std::optional<FunctionError> error;

  void SetError(std::string text) { error = FunctionError{std::move(text), std::nullopt}; }
  void SetArgumentError(int64_t argument, std::string text) { error = FunctionError{std::move(text), argument}; }
};

class Function {
 public:
  virtual ~Function() = default;
  virtual void Metadata(const Context& ctx, FunctionMetadataResponse& resp) = 0;
  virtual void Definition(const Context& ctx, FunctionDefinitionResponse& resp) = 0;
  virtual void Run(const Context& ctx, const FunctionRunRequest& req, FunctionRunResponse& resp) = 0;
};

using FunctionFactory = std::function<std::unique_ptr<Function>()>;

}  // namespace tf
