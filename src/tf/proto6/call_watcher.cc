#include "tf/proto6/call_watcher.h"

#include <grpcpp/server_context.h>

#include <vector>

namespace tf::proto6 {

CallWatcher::CallWatcher(std::chrono::milliseconds interval) : interval_(interval) {}

CallWatcher::~CallWatcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CallWatcher::Scope CallWatcher::Watch(const grpc::ServerContext* call, base::Context ctx) {
  if (!call) return Scope(nullptr, 0, std::move(ctx));
  uint64_t id;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
    first = calls_.empty();
    calls_.emplace(id, Entry{call, ctx});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  // Only the first call in flight needs the thread woken: with others in
  // flight it looks at the new one on its next round. Waking it for every
  // call cost two thread switches per call (the wake, and the lock it then
  // contends for) when Terraform sends ten at a time.
  if (first) cv_.notify_one();
  return Scope(this, id, std::move(ctx));
}

CallWatcher::Scope::~Scope() {
  if (watcher_) watcher_->Forget(id_);
}

void CallWatcher::Forget(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.erase(id);
}

void CallWatcher::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (calls_.empty()) {
      cv_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
      continue;
    }
    // A call stays in calls_ (and its ServerContext alive) until its Scope
    // ends, which takes mu_: asking it under the lock is safe.
    std::vector<base::Context> cancelled;
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second.call->IsCancelled()) {
        cancelled.push_back(it->second.ctx);
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    if (!cancelled.empty()) {
      // Cancel callbacks run outside the lock: they may do real work.
      lock.unlock();
      for (const auto& c : cancelled) c.Cancel();
      lock.lock();
      continue;
    }
    cv_.wait_for(lock, interval_, [&] { return stopping_; });
  }
}

}  // namespace tf::proto6
