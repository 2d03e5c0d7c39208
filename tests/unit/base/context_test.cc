/*
 * Checks how cancellation moves through a tree of contexts: it reaches the contexts derived from
 * the cancelled one but not its parent or siblings, wakes a blocked wait, and runs registered
 * callbacks once. It also bounds the slots a parent keeps for children that are gone.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace base {
namespace {

TEST(ContextTest, CancellationReachesEveryDescendant) {
  auto root = Context::Background();
  auto child = root.WithCancel();
  auto grandchild = child.WithCancel();
  auto sibling = root.WithCancel();
  std::atomic<int> ran{0};
  grandchild.OnCancel([&] { ++ran; });

  child.Cancel();
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(sibling.Cancelled()) << "a child's cancellation stays below it";
  EXPECT_FALSE(root.Cancelled());
  EXPECT_EQ(ran.load(), 1);

  root.Cancel();
  EXPECT_TRUE(sibling.Cancelled());
  EXPECT_TRUE(root.WithCancel().Cancelled()) << "a child of a cancelled context starts cancelled";
  int late = 0;
  // The callback runs before OnCancel returns, because root is already cancelled.
  root.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(ran.load(), 1) << "callbacks run once";
}

TEST(ContextTest, WaitForWakesOnCancel) {
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(10)));
  canceller.join();
  EXPECT_FALSE(Context::Background().WaitFor(std::chrono::milliseconds(1)));
}

TEST(ContextTest, ShortLivedChildrenDoNotAccumulate) {
  // One child per RPC for the life of the process must not grow the root.
  auto root = Context::Background();
  auto kept = root.WithCancel();
  // Each child is dropped at once, so 10000 of them must leave fewer than 64 slots, while kept
  // stays alive throughout.
  for (int i = 0; i < 10000; ++i) (void)root.WithCancel();
  EXPECT_LT(root.ChildSlots(), 64u);
  root.Cancel();
  EXPECT_TRUE(kept.Cancelled()) << "pruning keeps the live child";
}

}  // namespace
}  // namespace base
