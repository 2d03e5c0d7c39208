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
    state_->AddChild(child);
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

  // How many child slots this context holds (live children and not yet
  // pruned dead ones); bounded by about twice the live children.
  size_t ChildSlots() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->children.size();
  }

  // Runs fn once when the context is cancelled (at once if it already is).
  void OnCancel(std::function<void()> fn) const { state_->OnCancel(std::move(fn)); }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> callbacks;
    // Children are held weakly: a child context that is gone (one per RPC)
    // must not keep a slot in a parent that lives as long as the process.
    std::vector<std::weak_ptr<State>> children;
    size_t prune_at = 16;

    void AddChild(const std::shared_ptr<State>& child) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!cancelled.load()) {
          if (children.size() >= prune_at) {
            std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
            prune_at = 2 * children.size() + 16;
          }
          children.push_back(child);
          return;
        }
      }
      child->Cancel();
    }

    void Cancel() {
      std::vector<std::function<void()>> run;
      std::vector<std::weak_ptr<State>> kids;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (cancelled.exchange(true)) return;
        run.swap(callbacks);
        kids.swap(children);
      }
      cv.notify_all();
      for (auto& w : kids)
        if (auto c = w.lock()) c->Cancel();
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
