/*
 * Answers Terraform's provider RPCs: a handler turns the request into framework types, calls the
 * framework server and writes its result into the response. Handlers that pass a context to the
 * framework get it from the call watcher, so a cancelled RPC cancels the work behind it.
 * GetProviderSchema takes its own route and is answered with serialized bytes, either those given
 * to the constructor or ones built for the call. Failures inside the framework travel as
 * diagnostics, or as a function error for CallFunction, and the handlers return an OK status
 * either way.
 */
#include "tf/proto6/provider_service.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <exception>
#include <string>
#include <vector>

#include "tf/proto6/convert.h"

namespace tf::proto6 {
namespace {

// Carries both encodings over as they came. An unset field reads as protobuf's default instance,
// so it becomes a value with both strings empty. The braces fill msgpack first, then json; both
// are byte strings, so a swap would still compile.
fw::DynamicValue FromProto(const tfplugin6::DynamicValue& v) { return fw::DynamicValue{v.msgpack(), v.json()}; }

// An unset DynamicValue reads as null on Terraform's side, which is what an
// empty framework value means (a deleted object, no state).
template <class Msg, class Mutable>
void SetDynamic(const fw::DynamicValue& v, Msg* msg, Mutable mutable_field) {
  // Must come before the mutable call, which would create the field and make it present though
  // empty.
  if (v.empty()) return;
  tfplugin6::DynamicValue* out = (msg->*mutable_field)();
  // One encoding is sent, and msgpack wins when both are there. With msgpack empty and json
  // holding {}, the json field is set.
  if (!v.msgpack.empty())
    out->set_msgpack(v.msgpack);
  else
    out->set_json(v.json);
}

tfplugin6::ServerCapabilities* Capabilities(const fw::ServerCapabilities& caps, tfplugin6::ServerCapabilities* out) {
  out->set_plan_destroy(caps.plan_destroy);
  out->set_get_provider_schema_optional(caps.get_provider_schema_optional);
  out->set_move_resource_state(caps.move_resource_state);
  return out;
}

// A list of one error, so that a locally made message takes the same DiagnosticsToProto route as
// the framework's own.
Diagnostics ErrorDiagnostics(const std::string& summary, const std::string& detail) {
  Diagnostics d;
  d.AddError(summary, detail);
  return d;
}

// No exception may cross into gRPC: a failure inside the framework becomes
// an error diagnostic in the response, so Terraform shows it as such.
template <class Resp, class Fn>
grpc::Status Guard(const char* rpc, Resp* resp, Fn&& fn) {
  // Whatever `fn` wrote before throwing stays in `resp`, and the error is appended to it. The
  // handlers call the framework before they write, so a throw from the framework itself leaves
  // nothing but the error.
  try {
    fn();
  } catch (const std::exception& e) {
    // For rpc ReadResource and an exception saying "bad map", the detail ends in "inside the
    // provider: bad map". The what() text passes UserTextToProto on its way out, so it may hold
    // arbitrary bytes.
    DiagnosticsToProto(
        ErrorDiagnostics("Internal provider error",
                         std::string("The ") + rpc + " call failed unexpectedly inside the provider: " + e.what()),
        resp->mutable_diagnostics());
  } catch (...) {
    // Something thrown that is not a std::exception has no what() to quote, so only the call is
    // named.
    DiagnosticsToProto(ErrorDiagnostics("Internal provider error",
                                        std::string("The ") + rpc + " call failed unexpectedly inside the provider."),
                       resp->mutable_diagnostics());
  }
  // OK even after an exception: gRPC does not deliver a unary response along with an error status,
  // so the diagnostics would be lost.
  return grpc::Status::OK;
}

}  // namespace

using namespace tfplugin6;  // NOLINT: the message names read better unqualified here

// Lists names only, without building any schema message. It also shows the pattern of the guarded
// handlers below: watch, call the framework, fill in the response, diagnostics last.
grpc::Status ProviderService::GetMetadata(Ctx* call, const ProviderMetadata::Request*,
                                          ProviderMetadata::Response* resp) {
  return Guard("GetMetadata", resp, [&] {
    // Declared inside the lambda, so the Scope ends when the lambda does, by return or by
    // exception, and thus before the handler returns, as CallWatcher requires. Pass on
    // rpc.context(), since that is the context the watcher cancels.
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto r = server_.GetMetadata(rpc.context());
    Capabilities(r.capabilities, resp->mutable_server_capabilities());
    for (const auto& t : r.resources) resp->add_resources()->set_type_name(t);
    for (const auto& t : r.data_sources) resp->add_data_sources()->set_type_name(t);
    for (const auto& n : r.functions) resp->add_functions()->set_name(n);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

namespace {

// Fills the whole schema response. Only resource schemas carry their version, because Terraform
// stores it with the state and hands it back to UpgradeResourceState.
void SchemaReply(const fw::GetProviderSchemaResponse& r, GetProviderSchema::Response* resp) {
  // Terraform aborts on a response without a provider schema; an empty
  // block is always sent.
  SchemaToProto(r.provider, false, resp->mutable_provider());
  // operator[] on a protobuf map creates the entry, and the schema is written into it in place
  // rather than built and copied.
  for (const auto& [name, schema] : r.resources)
    SchemaToProto(schema, true, &(*resp->mutable_resource_schemas())[name]);
  for (const auto& [name, schema] : r.data_sources)
    SchemaToProto(schema, false, &(*resp->mutable_data_source_schemas())[name]);
  for (const auto& [name, definition] : r.functions) FunctionToProto(definition, &(*resp->mutable_functions())[name]);
  Capabilities(r.capabilities, resp->mutable_server_capabilities());
  DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
}

// Maps in key order: one schema, one sequence of bytes.
std::string Serialize(const GetProviderSchema::Response& resp) {
  std::string out;
  {
    // The inner block matters: the coded stream gives back its unused buffer on destruction, and
    // only then does `out` have its final length. The coded stream must also go before the stream
    // it writes to, which the order of declaration ensures.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    resp.SerializeToCodedStream(&coded);
  }
  return out;
}

// The reply of the schemas `get` returns, serialized; a failure is a
// diagnostic in it.
template <class Get>
std::string SerializedReply(Get get) {
  // The Guard covers both fetching and converting. Its status can be ignored because it is always
  // OK; a failure is already in `resp` and is serialized like any other reply.
  GetProviderSchema::Response resp;
  Guard("GetProviderSchema", &resp, [&] { SchemaReply(get(), &resp); });
  return Serialize(resp);
}

}  // namespace

// Uses a framework context without a gRPC call, so it can run before any call arrives. The bytes
// are the form the constructor's `schema_reply` takes.
std::string BuildSchemaReply(fw::Server& server) {
  return SerializedReply([&] { return server.GetProviderSchema(server.NewRPCContext()); });
}

// GetProviderSchema's place among the methods of the Provider service
// (proto/tfplugin6.proto), which the generated code numbers in order.
constexpr int kGetProviderSchemaMethod = 1;

// Generated methods are numbered from zero, so 1 is the second one. MarkMethodStreamed replaces
// the handler at that index and the service takes ownership of it; a wrong index would put the
// bytes handler on another RPC. The lambda captures `this`, so it relies on the service staying
// where it is.
ProviderService::ProviderService(fw::Server& server, std::string_view schema_reply)
    : server_(server), schema_reply_(schema_reply) {
  // To the client it is the same unary call; the streamed form lets the
  // handler write bytes instead of a message.
  MarkMethodStreamed(kGetProviderSchemaMethod,
                     new grpc::internal::StreamedUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                         [this](Ctx* call, SchemaStream* stream) { return GetProviderSchemaBytes(call, stream); }));
}

grpc::ByteBuffer ProviderService::SchemaReplyBytes(Ctx* call) {
  grpc::Slice slice;
  // An empty prepared reply means none was given, and the schemas are built anew for each call.
  if (!schema_reply_.empty()) {
    // STATIC_SLICE makes gRPC keep the pointer without copying or counting references. The bytes
    // behind schema_reply_ must therefore stay alive and unchanged until the last write using them
    // is done, which can be after this function returns.
    slice = grpc::Slice(schema_reply_.data(), schema_reply_.size(), grpc::Slice::STATIC_SLICE);
  } else {
    // Watching inside the callback puts it under SerializedReply's Guard, so an exception there
    // also becomes a diagnostic.
    const std::string built = SerializedReply([&] {
      auto rpc = watcher_.Watch(call, server_.NewRPCContext());
      return server_.GetProviderSchema(rpc.context());
    });
    // `built` is gone when this block ends, so STATIC_SLICE would leave a dangling pointer here.
    slice = grpc::Slice(built.data(), built.size());  // a copy
  }
  // The buffer takes its own reference to the slice, so the local one may go out of scope.
  return grpc::ByteBuffer(&slice, 1);
}

grpc::Status ProviderService::GetProviderSchemaBytes(Ctx* call, SchemaStream* stream) {
  grpc::ByteBuffer request;
  // The request's content is not looked at, but the read is needed: gRPC's unary streamer refuses
  // a write that comes before it.
  stream->Read(&request);
  // Marking the message as the last lets gRPC send it together with the closing status.
  stream->Write(SchemaReplyBytes(call), grpc::WriteOptions().set_last_message());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateProviderConfig(Ctx* call, const ValidateProviderConfig::Request* req,
                                                     ValidateProviderConfig::Response* resp) {
  return Guard("ValidateProviderConfig", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto d = server_.ValidateProviderConfig(rpc.context(), FromProto(req->config()));
    DiagnosticsToProto(d, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ValidateResourceConfig(Ctx* call, const ValidateResourceConfig::Request* req,
                                                     ValidateResourceConfig::Response* resp) {
  return Guard("ValidateResourceConfig", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    // A client that sends no capabilities reads as false for both, so it is treated as supporting
    // neither.
    fw::ClientCapabilities client;
    client.deferral_allowed = req->client_capabilities().deferral_allowed();
    client.write_only_attributes_allowed = req->client_capabilities().write_only_attributes_allowed();
    auto d = server_.ValidateResourceConfig(rpc.context(), req->type_name(), FromProto(req->config()), client);
    DiagnosticsToProto(d, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ValidateDataResourceConfig(Ctx* call, const ValidateDataResourceConfig::Request* req,
                                                         ValidateDataResourceConfig::Response* resp) {
  return Guard("ValidateDataResourceConfig", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto d = server_.ValidateDataResourceConfig(rpc.context(), req->type_name(), FromProto(req->config()));
    DiagnosticsToProto(d, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::UpgradeResourceState(Ctx* call, const UpgradeResourceState::Request* req,
                                                   UpgradeResourceState::Response* resp) {
  return Guard("UpgradeResourceState", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    // Stored state may follow an older schema than the current one, so it is handed over raw with
    // its version instead of as a DynamicValue. It comes as JSON or, from very old Terraform
    // versions, as a flat map of strings; both are passed on and the framework chooses.
    fw::RawState raw;
    raw.json = req->raw_state().json();
    for (const auto& [k, v] : req->raw_state().flatmap()) raw.flatmap[k] = v;
    auto r = server_.UpgradeResourceState(rpc.context(), req->type_name(), req->version(), raw);
    SetDynamic(r.upgraded_state, resp, &UpgradeResourceState::Response::mutable_upgraded_state);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ConfigureProvider(Ctx* call, const ConfigureProvider::Request* req,
                                                ConfigureProvider::Response* resp) {
  return Guard("ConfigureProvider", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto r = server_.ConfigureProvider(rpc.context(), req->terraform_version(), FromProto(req->config()));
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ReadResource(Ctx* call, const ReadResource::Request* req, ReadResource::Response* resp) {
  return Guard("ReadResource", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    // The accessor is private_() because protobuf adds an underscore to names that are C++
    // keywords. The private bytes are passed through without being interpreted.
    auto r = server_.ReadResource(rpc.context(), req->type_name(), FromProto(req->current_state()), req->private_());
    // When the framework returns an empty state, the field stays unset and Terraform takes the
    // resource as gone.
    SetDynamic(r.new_state, resp, &ReadResource::Response::mutable_new_state);
    resp->set_private_(r.private_data);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::PlanResourceChange(Ctx* call, const PlanResourceChange::Request* req,
                                                 PlanResourceChange::Response* resp) {
  return Guard("PlanResourceChange", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    // Prior state, proposed state and config all have the same type, so the compiler will not
    // notice if two are swapped.
    auto r = server_.PlanResourceChange(rpc.context(), req->type_name(), FromProto(req->prior_state()),
                                        FromProto(req->proposed_new_state()), FromProto(req->config()),
                                        req->prior_private());
    SetDynamic(r.planned_state, resp, &PlanResourceChange::Response::mutable_planned_state);
    // A path into a set is cut at the set: rules, a set element, port is sent as rules, so the
    // replacement is attributed to the whole attribute.
    for (const Path& p : r.requires_replace) PathToProto(p, resp->add_requires_replace());
    // Terraform hands these bytes back in ApplyResourceChange as planned_private, which is how
    // data gets from plan to apply.
    resp->set_planned_private(r.planned_private);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ApplyResourceChange(Ctx* call, const ApplyResourceChange::Request* req,
                                                  ApplyResourceChange::Response* resp) {
  return Guard("ApplyResourceChange", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto r =
        server_.ApplyResourceChange(rpc.context(), req->type_name(), FromProto(req->prior_state()),
                                    FromProto(req->planned_state()), FromProto(req->config()), req->planned_private());
    // Set whether or not r.diagnostics holds errors, so a change that failed halfway can still
    // report the state it reached.
    SetDynamic(r.new_state, resp, &ApplyResourceChange::Response::mutable_new_state);
    resp->set_private_(r.private_data);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::ImportResourceState(Ctx* call, const ImportResourceState::Request* req,
                                                  ImportResourceState::Response* resp) {
  return Guard("ImportResourceState", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto r = server_.ImportResourceState(rpc.context(), req->type_name(), req->id());
    // One ID may import several resources, each with its own type, state and private data. `out`
    // is the element just added, so SetDynamic gets the accessor of ImportedResource, not of the
    // response.
    for (const auto& imported : r.imported) {
      auto* out = resp->add_imported_resources();
      out->set_type_name(imported.type_name);
      SetDynamic(imported.state, out, &ImportResourceState::ImportedResource::mutable_state);
      out->set_private_(imported.private_data);
    }
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

// We do not advertise move_resource_state; should Terraform ask anyway,
// the answer is the framework's usual diagnostic, not a transport error.
grpc::Status ProviderService::MoveResourceState(Ctx*, const MoveResourceState::Request* req,
                                                MoveResourceState::Response* resp) {
  // Made from the request alone. With no framework call there is no context to watch.
  DiagnosticsToProto(
      ErrorDiagnostics("Unable to Move Resource State",
                       "The target resource implementation does not include move resource state support. "
                       "The resource implementation can be updated by the provider developers to include this "
                       "support with the ResourceWithMoveState interface.\n\nSource Provider Address: " +
                           req->source_provider_address() + "\nSource Resource Type: " + req->source_type_name() +
                           "\nSource Resource Schema Version: " + std::to_string(req->source_schema_version()) +
                           "\nTarget Resource Type: " + req->target_type_name()),
      resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ReadDataSource(Ctx* call, const ReadDataSource::Request* req,
                                             ReadDataSource::Response* resp) {
  return Guard("ReadDataSource", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    // A data source read starts from the config alone: no prior state or private data goes in, and
    // none but the state comes out.
    auto r = server_.ReadDataSource(rpc.context(), req->type_name(), FromProto(req->config()));
    SetDynamic(r.state, resp, &ReadDataSource::Response::mutable_state);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

// The framework has no ephemeral resources: those calls
// name a type that does not exist, which is an ordinary diagnostic.
namespace {
// For type demo_token the detail reads: No ephemeral resource type named "demo_token" was found in
// the provider.
Diagnostics NoEphemeral(const std::string& type_name) {
  return ErrorDiagnostics("Ephemeral Resource Type Not Found",
                          "No ephemeral resource type named \"" + type_name + "\" was found in the provider.");
}
}  // namespace

grpc::Status ProviderService::ValidateEphemeralResourceConfig(Ctx*, const ValidateEphemeralResourceConfig::Request* req,
                                                              ValidateEphemeralResourceConfig::Response* resp) {
  // The ephemeral handlers answer without asking the framework, so they need neither Guard nor a
  // watched context.
  DiagnosticsToProto(NoEphemeral(req->type_name()), resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::OpenEphemeralResource(Ctx*, const OpenEphemeralResource::Request* req,
                                                    OpenEphemeralResource::Response* resp) {
  // Only diagnostics are set; with no result in the response, Terraform has nothing to renew or
  // close later.
  DiagnosticsToProto(NoEphemeral(req->type_name()), resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::RenewEphemeralResource(Ctx*, const RenewEphemeralResource::Request* req,
                                                     RenewEphemeralResource::Response* resp) {
  DiagnosticsToProto(NoEphemeral(req->type_name()), resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::CloseEphemeralResource(Ctx*, const CloseEphemeralResource::Request* req,
                                                     CloseEphemeralResource::Response* resp) {
  DiagnosticsToProto(NoEphemeral(req->type_name()), resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::GetFunctions(Ctx* call, const GetFunctions::Request*, GetFunctions::Response* resp) {
  return Guard("GetFunctions", resp, [&] {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    auto r = server_.GetFunctions(rpc.context());
    // Goes through FunctionToProto just as SchemaReply does, so a definition looks the same in
    // both replies.
    for (const auto& [name, definition] : r.functions) FunctionToProto(definition, &(*resp->mutable_functions())[name]);
    DiagnosticsToProto(r.diagnostics, resp->mutable_diagnostics());
  });
}

grpc::Status ProviderService::CallFunction(Ctx* call, const CallFunction::Request* req, CallFunction::Response* resp) {
  // Guard does not fit here, since it writes to a diagnostics field and this response has an error
  // field instead. The Scope lives inside the try block, so the call is no longer watched once the
  // catch runs.
  try {
    auto rpc = watcher_.Watch(call, server_.NewRPCContext());
    std::vector<fw::DynamicValue> arguments;
    arguments.reserve(req->arguments_size());
    // Arguments are positional, so their order must be kept.
    for (const auto& a : req->arguments()) arguments.push_back(FromProto(a));
    auto r = server_.CallFunction(rpc.context(), req->name(), arguments);
    // The reply holds an error or a result, not both; a result that came along with an error is
    // dropped.
    if (r.error) {
      FunctionErrorToProto(*r.error, resp->mutable_error());
    } else {
      SetDynamic(r.result, resp, &CallFunction::Response::mutable_result);
    }
  } catch (...) {
    // A call answers with an error, not diagnostics.
    resp->Clear();
    // Clear has removed any partly written result, so the error stands alone. No function argument
    // is set, as the failure belongs to none of them.
    resp->mutable_error()->set_text(
        "Internal provider error: the CallFunction call failed unexpectedly inside the "
        "provider.");
  }
  return grpc::Status::OK;
}

grpc::Status ProviderService::StopProvider(Ctx*, const StopProvider::Request*, StopProvider::Response*) {
  // The framework call takes no context, so nothing is watched. The response is left untouched,
  // and its empty error text tells Terraform that the stop went through.
  server_.StopProvider();
  return grpc::Status::OK;
}

}  // namespace tf::proto6
