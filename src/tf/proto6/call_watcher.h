// Cancels an RPC's context when its gRPC call is cancelled: Terraform gave
// up on it, its deadline passed or the connection went away. The
// synchronous gRPC API says so only through ServerContext::IsCancelled, so
// one thread looks at the calls in flight every `interval`. It keeps that
// round going for `linger` after the last call began and only then sleeps
// until the next one: a call that finds it awake costs no wake-up.
//
// A server that learns of a call's end itself (the asynchronous API's done
// notice) adopts the call instead: it is never polled, and Cancel(call)
// cancels what Watch gave for it, now or when the handler watches it later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
    Scope(CallWatcher* watcher, uint64_t id, base::Context ctx, const grpc::ServerContext* adopted = nullptr)
        : watcher_(watcher), id_(id), ctx_(std::move(ctx)), adopted_(adopted) {}
    CallWatcher* watcher_;
    uint64_t id_;
    base::Context ctx_;
    const grpc::ServerContext* adopted_;
  };
  [[nodiscard]] Scope Watch(const grpc::ServerContext* call, base::Context ctx);

  // `call` is watched by its server from now on until Release; Adopt comes
  // before its handler runs, Release after its handler returned.
  void Adopt(const grpc::ServerContext* call);
  // The adopted `call` was cancelled: its contexts are, and those watched
  // for it later are cancelled at once.
  void Cancel(const grpc::ServerContext* call);
  void Release(const grpc::ServerContext* call);

 private:
  struct Entry {
    const grpc::ServerContext* call;
    base::Context ctx;
  };
  struct Adopted {
    bool cancelled = false;
    std::vector<std::pair<uint64_t, base::Context>> watched;
  };
  void Run();
  void Forget(uint64_t id, const grpc::ServerContext* adopted);

  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds linger_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> calls_;
  std::unordered_map<const grpc::ServerContext*, Adopted> adopted_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  bool asleep_ = false;  // waiting for a call, not on its round
  std::chrono::steady_clock::time_point last_call_;
  std::thread thread_;  // started with the first call watched
};

}  // namespace tf::proto6
