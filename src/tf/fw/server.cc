/*
 * Sets up the shared Impl and hands out cancellable contexts derived from its root, which
 * StopProvider replaces and cancels.
 */
#include "tf/fw/server.h"

#include "tf/fw/registry.h"

namespace tf::fw {

Server::Server(ProviderFactory factory, std::string provider_address) : impl_(std::make_unique<Impl>()) {
  impl_->factory = std::move(factory);
  impl_->address = std::move(provider_address);
}

Server::~Server() = default;

base::Context Server::NewRPCContext() const { return impl_->Root().WithCancel(); }

void Server::StopProvider() {
  base::Context stopped = base::Context::Background();
  {
    std::lock_guard<std::mutex> lock(impl_->root_mu);
    stopped = impl_->root;
    impl_->root = base::Context::Background();
  }
  // Cancelled after root_mu is released, so the lock covers only the swap.
  stopped.Cancel();
}

}  // namespace tf::fw
