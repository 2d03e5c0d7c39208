// Cancels an RPC's context when its gRPC call is cancelled: Terraform gave
// up on it, its deadline passed or the connection went away. The
// synchronous gRPC API says so only through ServerContext::IsCancelled, so
// one thread looks at the calls in flight every `interval`. It keeps that
// round going for `linger` after the last call began and only then sleeps
// until the next one: a call that finds it awake costs no wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace grpc {
class ServerContext;
}  // namespace grpc

namespace tf::proto6 {

class CallWatcher {
 public:
  explicit CallWatcher(std::chrono::milliseconds interval = std::chrono::milliseconds(20),
                       std::chrono::milliseconds linger = std::chrono::seconds(1));
  ~CallWatcher();
  CallWatcher(const CallWatcher&) = delete;
  CallWatcher& operator=(const CallWatcher&) = delete;

  // Watches `call` (which may be null: nothing to watch) until the Scope
  // ends; the Scope must end before the call's handler returns.
  class Scope {
   public:
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();
    const base::Context& context() const { return ctx_; }

   private:
    friend class CallWatcher;
    Scope(CallWatcher* watcher, uint64_t id, base::Context ctx) : watcher_(watcher), id_(id), ctx_(std::move(ctx)) {}
    CallWatcher* watcher_;
    uint64_t id_;
    base::Context ctx_;
  };
  [[nodiscard]] Scope Watch(const grpc::ServerContext* call, base::Context ctx);

 private:
  struct Entry {
    const grpc::ServerContext* call;
    base::Context ctx;
  };
  void Run();
  void Forget(uint64_t id);

  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds linger_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> calls_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  bool asleep_ = false;  // waiting for a call, not on its round
  std::chrono::steady_clock::time_point last_call_;
  std::thread thread_;  // started with the first call watched
};

}  // namespace tf::proto6
