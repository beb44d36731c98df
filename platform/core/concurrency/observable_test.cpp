#include "platform/core/concurrency/observable.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(ListenersTest, EveryListenerHearsEachEventInTheOrderTheySubscribed) {
  Listeners<void(const std::string&, int)> event;
  std::vector<std::string> heard;
  Subscription first =
      event.subscribe([&](const std::string& s, int n) { heard.push_back("1 " + s + std::to_string(n)); });
  std::optional<Subscription> second =
      event.subscribe([&](const std::string& s, int n) { heard.push_back("2 " + s + std::to_string(n)); });
  event("a", 1);
  second.reset();  // destroyed: no more events
  event("b", 2);
  first.cancel();
  event("c", 3);
  EXPECT_EQ(heard, (std::vector<std::string>{"1 a1", "2 a1", "1 b2"}));
}

// A listener changes the list while it hears an event: what it cancels before its turn hears
// nothing, what it subscribes hears only the next event, and it may cancel itself.
TEST(ListenersTest, ListenersMayChangeTheListWhileTheyHear) {
  Listeners<void(int)> event;
  std::vector<std::string> heard;
  Subscription self, later, added;
  self = event.subscribe([&](int n) {
    heard.push_back("self " + std::to_string(n));
    self.cancel();
    later.cancel();
    added = event.subscribe([&](int m) { heard.push_back("added " + std::to_string(m)); });
  });
  later = event.subscribe([&](int n) { heard.push_back("later " + std::to_string(n)); });
  event(1);
  event(2);
  EXPECT_EQ(heard, (std::vector<std::string>{"self 1", "added 2"}));
}

}  // namespace
}  // namespace platform
