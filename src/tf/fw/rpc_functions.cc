/*
 * Lists the provider's functions and runs single calls to them. A call passes through fixed
 * stages: look up the definition, check the argument count, decode and check each argument, run
 * the function, then check and encode its result. Failures the caller can act on go straight into
 * the response's error, while framework failures collect as diagnostics and are folded into that
 * one error at the end.
 */
#include "tf/codec/json.h"
#include "tf/codec/msgpack.h"
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

namespace {

// A call's framework-side failures (no such function, a faulty definition,
// an exception) are diagnostics until they leave as the call's one error.
struct CallOutcome {
  // Errors about the arguments, and those the function itself returns, are written here directly,
  // since they may carry an argument position.
  CallFunctionResponse response;
  Diagnostics diagnostics;
};

// Joins the errors with a blank line between them and leaves warnings out. An error with summary A
// and detail x, followed by one with summary B and no detail, gives "A: x", a blank line, then
// "B".
std::string ErrorText(const Diagnostics& diags) {
  std::string text;
  for (const auto& d : diags) {
    if (d.severity != Severity::kError) continue;
    if (!text.empty()) text += "\n\n";
    text += d.summary + (d.detail.empty() ? "" : ": " + d.detail);
  }
  return text;
}

std::string Plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

GetFunctionsResponse Server::GetFunctions(const base::Context& ctx) {
  return impl_->Run<GetFunctionsResponse>("GetFunctions", nullptr, "", [&](GetFunctionsResponse& r) {
    std::vector<std::string> names;
    {
      // The names are copied under the lock, which is then released, because FunctionDefinitionOf
      // takes mu itself and would deadlock if it were still held.
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->LoadLocked(ctx);
      r.diagnostics.Append(impl_->load_diags);
      for (const auto& [n, _] : impl_->functions) names.push_back(n);
    }
    // Any indexing error ends the listing, even one about a resource or data source.
    if (r.diagnostics.HasError()) return;
    for (const auto& n : names) {
      auto def = impl_->FunctionDefinitionOf(ctx, n, nullptr, r.diagnostics);
      if (!def) continue;
      r.diagnostics.Append(def->diagnostics);
      // A function with a faulty definition is left out of the list while its errors are reported;
      // the others are still listed.
      if (!def->diagnostics.HasError()) r.functions[n] = def->definition;
    }
  });
}

CallFunctionResponse Server::CallFunction(const base::Context& ctx, const std::string& name,
                                          const std::vector<DynamicValue>& arguments) {
  auto outcome = impl_->Run<CallOutcome>("CallFunction", "tf_function_name", name, [&](CallOutcome& o) {
    auto& d = o.diagnostics;
    auto& r = o.response;
    FunctionFactory factory;
    auto def = impl_->FunctionDefinitionOf(ctx, name, &factory, d);
    if (!def) return;
    d.Append(def->diagnostics);
    if (d.HasError()) return;
    const FunctionDefinition& fd = def->definition;
    const size_t fixed = fd.parameters.size();
    // With two fixed parameters and no variadic one, only two arguments pass. With a variadic
    // parameter, two or more pass and one is refused.
    if (arguments.size() < fixed || (arguments.size() > fixed && !fd.variadic_parameter)) {
      r.error = FunctionError{"Function \"" + name + "\" takes " + (fd.variadic_parameter ? "at least " : "") +
                                  Plural(fixed, "argument") + ", but it was called with " +
                                  std::to_string(arguments.size()) + ".",
                              std::nullopt};
      return;
    }
    FunctionRunRequest req;
    bool any_unknown = false;
    for (size_t i = 0; i < arguments.size(); i++) {
      // Arguments past the fixed ones all use the variadic parameter. The count check above
      // guarantees it is set whenever such an argument exists.
      const FunctionParameter& p = i < fixed ? fd.parameters[i] : *fd.variadic_parameter;
      auto index = static_cast<int64_t>(i);
      // An argument with no encoded data stays this typed null, and so is subject to the null
      // check below.
      Value v = Value::Null(p.type);
      if (!arguments[i].empty()) {
        auto decoded = !arguments[i].msgpack.empty() ? codec::DecodeMsgpack(arguments[i].msgpack, p.type)
                                                     : codec::DecodeJSON(arguments[i].json, p.type);
        if (!decoded) {
          r.error = FunctionError{decoded.error().message, index};
          return;
        }
        v = std::move(*decoded);
      }
      if (v.IsNull() && !p.allow_null) {
        r.error = FunctionError{"argument must not be null", index};
        return;
      }
      // Only noted here, so that the loop goes on and a later argument that is null or does not
      // decode is still reported with its position.
      if (v.ContainsUnknown() && !p.allow_unknown) any_unknown = true;
      req.arguments.push_back(std::move(v));
    }
    // As Terraform does: an unknown argument the function cannot take makes
    // the result unknown, without running it.
    if (any_unknown) {
      r.result.msgpack = codec::EncodeMsgpack(Value::Unknown(fd.return_type), fd.return_type);
      return;
    }
    auto fn = factory();
    if (!fn) {
      d.AddError("Function Not Found", "No function named \"" + name + "\" was found in the provider.");
      return;
    }
    FunctionRunResponse resp;
    // A Run that sets neither result nor error therefore returns null of the declared type.
    resp.result = Value::Null(fd.return_type);
    fn->Run(ctx, req, resp);
    if (resp.error) {
      // An argument position outside the call would point Terraform nowhere.
      if (resp.error->argument &&
          (*resp.error->argument < 0 || *resp.error->argument >= static_cast<int64_t>(arguments.size())))
        resp.error->argument.reset();
      r.error = std::move(resp.error);
      return;
    }
    Path where;
    if (!Conforms(resp.result, fd.return_type, &where) || resp.result.ContainsUnknown()) {
      d.AddError("Invalid Function Result",
                 "The function \"" + name +
                     "\" returned a value that is not a known value of its return type. This is always an issue "
                     "with the provider and should be reported to the provider developers.");
      return;
    }
    r.result.msgpack = codec::EncodeMsgpack(resp.result, fd.return_type);
  });
  // Has to come after Run, which is where a thrown exception becomes a diagnostic. Framework
  // errors replace any result or error already in the response.
  if (outcome.diagnostics.HasError()) {
    outcome.response.result = {};
    outcome.response.error = FunctionError{ErrorText(outcome.diagnostics), std::nullopt};
  }
  // The response is a member of a local, which a plain return would copy; the explicit move avoids
  // that.
  return std::move(outcome.response);
}

}  // namespace tf::fw
