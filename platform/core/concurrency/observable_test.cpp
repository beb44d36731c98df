#include "platform/core/concurrency/observable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/serial_queue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ObservableTest, DeliversTheCurrentValueThenEveryChangeOnTheSubscribersExecutor) {
  MainLoop loop;
  Observable<int> value(1);
  std::vector<int> seen;
  bool allOnLoop = true;
  Subscription sub = value.subscribe(loop, [&](const int& v) {
    seen.push_back(v);
    allOnLoop = allOnLoop && loop.isCurrent();
  });
  std::thread setter([&] {
    for (int i = 2; i <= 100; ++i) value.set(i);
  });
  setter.join();
  EXPECT_EQ(value.get(), 100);
  ASSERT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 5s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_TRUE(allOnLoop);
}

TEST(ObservableTest, ACancelledSubscriptionGetsNothingMoreEvenWhatWasAlreadyPosted) {
  MainLoop loop;
  Observable<std::string> value("a");
  std::vector<std::string> kept, dropped;
  Subscription keep = value.subscribe(loop, [&](const std::string& v) { kept.push_back(v); });
  {
    Subscription drop = value.subscribe(loop, [&](const std::string& v) { dropped.push_back(v); });
    value.set("b");
  }  // destroyed before the loop ran the posted calls
  value.set("c");
  loop.runUntilIdle();
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(dropped.empty());

  SerialQueue queue("test.observable");
  std::atomic<bool> onQueue{false};
  Subscription other = value.subscribe(queue, [&](const std::string&) { onQueue = queue.isCurrent(); });
  queue.sync([] {});
  EXPECT_TRUE(onQueue.load());
  other.cancel();
  queue.sync([] {});
}

}  // namespace
}  // namespace platform
