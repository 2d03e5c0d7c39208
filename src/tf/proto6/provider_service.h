// The tfplugin6.Provider gRPC service: copies each request into the
// framework's structs, calls tf::fw::Server and copies the answer back.
// Provider failures travel as diagnostics; the gRPC status stays OK.
#pragma once

#include <string>
#include <string_view>

#include "tf/fw/server.h"
#include "tf/proto6/call_watcher.h"
#include "tfplugin6.grpc.pb.h"

namespace tf::proto6 {

// The GetProviderSchema answer `server` makes, serialized as it goes on the
// wire (maps in key order, so that one schema always gives the same bytes).
std::string BuildSchemaReply(fw::Server& server);

// GetProviderSchema is answered with bytes (its reply, built once, goes out
// as it is), so it runs through a handler of our own rather than the
// generated one, which would serialize a message for every call.
class ProviderService final : public tfplugin6::Provider::Service {
 public:
  // `schema_reply`, when given, is what BuildSchemaReply makes for this very
  // provider (the binary carries it from its build): GetProviderSchema then
  // sends these bytes, building nothing. They must outlive the service.
  explicit ProviderService(fw::Server& server, std::string_view schema_reply = {});

  using Ctx = grpc::ServerContext;
  grpc::Status GetMetadata(Ctx*, const tfplugin6::ProviderMetadata::Request*,
                           tfplugin6::ProviderMetadata::Response*) override;
  grpc::Status ValidateProviderConfig(Ctx*, const tfplugin6::ValidateProviderConfig::Request*,
                                      tfplugin6::ValidateProviderConfig::Response*) override;
  grpc::Status ValidateResourceConfig(Ctx*, const tfplugin6::ValidateResourceConfig::Request*,
                                      tfplugin6::ValidateResourceConfig::Response*) override;
  grpc::Status ValidateDataResourceConfig(Ctx*, const tfplugin6::ValidateDataResourceConfig::Request*,
                                          tfplugin6::ValidateDataResourceConfig::Response*) override;
  grpc::Status UpgradeResourceState(Ctx*, const tfplugin6::UpgradeResourceState::Request*,
                                    tfplugin6::UpgradeResourceState::Response*) override;
  grpc::Status ConfigureProvider(Ctx*, const tfplugin6::ConfigureProvider::Request*,
                                 tfplugin6::ConfigureProvider::Response*) override;
  grpc::Status ReadResource(Ctx*, const tfplugin6::ReadResource::Request*, tfplugin6::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(Ctx*, const tfplugin6::PlanResourceChange::Request*,
                                  tfplugin6::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(Ctx*, const tfplugin6::ApplyResourceChange::Request*,
                                   tfplugin6::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(Ctx*, const tfplugin6::ImportResourceState::Request*,
                                   tfplugin6::ImportResourceState::Response*) override;
  grpc::Status MoveResourceState(Ctx*, const tfplugin6::MoveResourceState::Request*,
                                 tfplugin6::MoveResourceState::Response*) override;
  grpc::Status ReadDataSource(Ctx*, const tfplugin6::ReadDataSource::Request*,
                              tfplugin6::ReadDataSource::Response*) override;
  grpc::Status ValidateEphemeralResourceConfig(Ctx*, const tfplugin6::ValidateEphemeralResourceConfig::Request*,
                                               tfplugin6::ValidateEphemeralResourceConfig::Response*) override;
  grpc::Status OpenEphemeralResource(Ctx*, const tfplugin6::OpenEphemeralResource::Request*,
                                     tfplugin6::OpenEphemeralResource::Response*) override;
  grpc::Status RenewEphemeralResource(Ctx*, const tfplugin6::RenewEphemeralResource::Request*,
                                      tfplugin6::RenewEphemeralResource::Response*) override;
  grpc::Status CloseEphemeralResource(Ctx*, const tfplugin6::CloseEphemeralResource::Request*,
                                      tfplugin6::CloseEphemeralResource::Response*) override;
  grpc::Status GetFunctions(Ctx*, const tfplugin6::GetFunctions::Request*, tfplugin6::GetFunctions::Response*) override;
  grpc::Status CallFunction(Ctx*, const tfplugin6::CallFunction::Request*, tfplugin6::CallFunction::Response*) override;
  grpc::Status StopProvider(Ctx*, const tfplugin6::StopProvider::Request*, tfplugin6::StopProvider::Response*) override;

  // GetProviderSchema's reply as it goes on the wire (the request has no
  // fields): the built reply without a copy, or the schemas built now.
  grpc::ByteBuffer SchemaReplyBytes(Ctx* call);

  // For a server that tells the watcher itself when a call is cancelled.
  CallWatcher& watcher() { return watcher_; }

 private:
  using SchemaStream = grpc::ServerUnaryStreamer<grpc::ByteBuffer, grpc::ByteBuffer>;
  grpc::Status GetProviderSchemaBytes(Ctx*, SchemaStream* stream);

  fw::Server& server_;
  const std::string_view schema_reply_;
  // Each RPC's context ends with its gRPC call as well as with StopProvider.
  CallWatcher watcher_;
};

}  // namespace tf::proto6
