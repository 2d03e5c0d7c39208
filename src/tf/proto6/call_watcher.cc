#include "tf/proto6/call_watcher.h"

#include <grpcpp/server_context.h>

#include <vector>

namespace tf::proto6 {

CallWatcher::CallWatcher(std::chrono::milliseconds interval, std::chrono::milliseconds linger)
    : interval_(interval), linger_(linger) {}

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
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
    if (auto it = adopted_.find(call); it != adopted_.end()) {
      if (it->second.cancelled) {
        ctx.Cancel();
        return Scope(nullptr, 0, std::move(ctx));
      }
      it->second.watched.emplace_back(id, ctx);
      return Scope(this, id, std::move(ctx), call);
    }
    calls_.emplace(id, Entry{call, ctx});
    last_call_ = std::chrono::steady_clock::now();
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake = asleep_;
  }
  // Only a sleeping thread needs waking; one on its round sees the new call
  // within `interval`. A wake-up per call cost two or three thread switches
  // (the wake, the lock it then contends for, its wait again).
  if (wake) cv_.notify_one();
  return Scope(this, id, std::move(ctx));
}

CallWatcher::Scope::~Scope() {
  if (watcher_) watcher_->Forget(id_, adopted_);
}

void CallWatcher::Forget(uint64_t id, const grpc::ServerContext* adopted) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!adopted) {
    calls_.erase(id);
    return;
  }
  if (auto it = adopted_.find(adopted); it != adopted_.end())
    std::erase_if(it->second.watched, [id](const auto& w) { return w.first == id; });
}

void CallWatcher::Adopt(const grpc::ServerContext* call) {
  std::lock_guard<std::mutex> lock(mu_);
  adopted_[call];
}

void CallWatcher::Cancel(const grpc::ServerContext* call) {
  std::vector<std::pair<uint64_t, base::Context>> watched;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = adopted_.find(call);
    if (it == adopted_.end()) return;
    it->second.cancelled = true;
    watched.swap(it->second.watched);
  }
  // Outside the lock: cancel callbacks may do real work.
  for (const auto& w : watched) w.second.Cancel();
}

void CallWatcher::Release(const grpc::ServerContext* call) {
  std::lock_guard<std::mutex> lock(mu_);
  adopted_.erase(call);
}

void CallWatcher::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (calls_.empty()) {
      if (std::chrono::steady_clock::now() - last_call_ >= linger_) {
        asleep_ = true;
        cv_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
        asleep_ = false;
      } else {
        cv_.wait_for(lock, interval_, [&] { return stopping_ || !calls_.empty(); });
      }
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
