// The plugin's gRPC services (tfplugin6.Provider, go-plugin's controller,
// stdio and health) on gRPC's asynchronous API, driven by threads of our
// own. One thread is the completion queue's only poller: it reads every
// call and answers in place those that never wait (schemas, metadata,
// validation, state upgrades, plans, functions, health, Shutdown), with no
// thread switch at all. Calls that may send requests to the platform or
// block (ConfigureProvider, ReadResource, ApplyResourceChange,
// ImportResourceState, ReadDataSource, the ephemeral calls, StopProvider)
// run on a pool of workers started on demand, which answer them
// themselves. gRPC's synchronous server handed its polling role from
// thread to thread on every call and made the handler wait for another
// thread to write its reply: a dozen futex calls per call.
//
// A call's context is cancelled when gRPC reports the call done and
// cancelled (Terraform gave up on it, its deadline passed or the
// connection went away), through the provider's call watcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace tf::proto6 {
class ProviderService;
}  // namespace tf::proto6

namespace tf::plugin {

class AsyncServer {
 public:
  // `on_shutdown` runs on the controller's Shutdown call.
  AsyncServer(proto6::ProviderService& provider, std::function<void()> on_shutdown);
  // Stops the poller and the workers: only after the server's Shutdown.
  ~AsyncServer();
  AsyncServer(const AsyncServer&) = delete;
  AsyncServer& operator=(const AsyncServer&) = delete;

  // Adds the services and the completion queue; before BuildAndStart.
  void AddTo(grpc::ServerBuilder& builder);
  // Serves calls once the server `builder` built has started.
  void Start();
  // After the server's Shutdown: drains the completion queue and joins
  // the poller (the destructor does it too).
  void Stop();

  // True when no call is being served (the stdio and health streams are
  // not work to wait for), waiting at most until `deadline`.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tf::plugin
