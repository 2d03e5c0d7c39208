/*
 * Reads a data source: the configuration is decoded, handed to the provider's Read, and the
 * resulting state is encoded for Terraform. Errors from Read do not end the call, so a state is
 * still encoded beside them. Unknown values are reported as errors and replaced before encoding.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

ReadDataSourceResponse Server::ReadDataSource(const base::Context& ctx, const std::string& type_name,
                                              const DynamicValue& config) {
  return impl_->Run<ReadDataSourceResponse>("ReadDataSource", "tf_data_source_type", type_name,
                                            [&](ReadDataSourceResponse& r) {
                                              auto& d = r.diagnostics;
                                              Impl::DataSourceCall call;
                                              if (!impl_->NewDataSource(ctx, type_name, &call, d)) return;
                                              const Schema* schema = &call.schema->schema;
                                              Value cfg;
                                              if (!DecodeValue(config, call.schema->type, "Configuration", &cfg, d))
                                                return;
                                              tf::ReadDataSourceRequest req{Config(schema, cfg)};
                                              // The response state starts as the configuration, so
                                              // Read has to set only what it adds; attributes it
                                              // leaves alone keep their configured values.
                                              tf::ReadDataSourceResponse resp{State(schema, cfg), {}};
                                              call.data_source->Read(ctx, req, resp);
                                              d.Append(resp.diagnostics);
                                              Value result = resp.state.Raw();
                                              // CheckKnown adds one error per unknown path and
                                              // returns false if there was any; the unknowns then
                                              // become nulls so that the result can still be sent.
                                              if (!CheckKnown(result, "read", d)) result = UnknownsToNull(result);
                                              EncodeResult(result, call.schema->type, "state", &r.state, d);
                                            });
}

}  // namespace tf::fw
