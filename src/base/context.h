// A cancellation context shared by every layer: the plugin server creates one
// per RPC (derived from the process-wide one that StopProvider cancels), the
// resources pass it down, and the HTTP transport aborts its transfer when it
// is cancelled. Copies share the same state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

class Context {
 public:
  // A context that is never cancelled (until Cancel is called on it).
  static Context Background() { return Context(std::make_shared<State>()); }

  // A child context: cancelled when this one is, or when the child itself is.
  Context WithCancel() const {
    auto child = std::make_shared<State>();
    std::weak_ptr<State> weak = child;
    state_->OnCancel([weak] {
      if (auto s = weak.lock()) s->Cancel();
    });
    return Context(std::move(child));
  }

  void Cancel() const { state_->Cancel(); }
  bool Cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

  // Blocks until cancelled or until the timeout passes; true when cancelled.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->cv.wait_for(lock, timeout, [&] { return Cancelled(); });
  }

  // Runs fn once when the context is cancelled (at once if it already is).
  void OnCancel(std::function<void()> fn) const { state_->OnCancel(std::move(fn)); }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> callbacks;

    void Cancel() {
      std::vector<std::function<void()>> run;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (cancelled.exchange(true)) return;
        run.swap(callbacks);
      }
      cv.notify_all();
      for (auto& fn : run) fn();
    }
    void OnCancel(std::function<void()> fn) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!cancelled.load()) {
          callbacks.push_back(std::move(fn));
          return;
        }
      }
      fn();
    }
  };

  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace base
