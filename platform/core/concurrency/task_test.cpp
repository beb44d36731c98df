#include "platform/core/concurrency/task_combinators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/serial_queue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

Task<int> after(std::chrono::milliseconds delay, int value) {
  co_await sleepFor(delay);
  co_return value;
}

Task<int> failing(std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  throw std::runtime_error("broken");
}

template <class T>
std::optional<T> result(const TaskHandle<T>& handle, MainLoop& loop, ManualClock& clock, int stepMs, int steps) {
  std::optional<T> out;
  auto reader = [](TaskHandle<T> h, std::optional<T>& out) -> Task<> { out = co_await h.value(); };
  spawn(loop, reader(handle, out));
  for (int i = 0; i < steps && !out; ++i) {
    loop.runUntilIdle();
    if (!out) clock.advanceMilliseconds(stepMs);
  }
  loop.runUntilIdle();
  return out;
}

TEST(TaskTest, AwaitsNestedTasksAndSharesAHandleBetweenWaiters) {
  ManualClock clock;
  MainLoop loop(clock);
  auto sum = []() -> Task<int> {
    int a = co_await after(10ms, 1);
    int b = co_await after(20ms, 2);
    co_return a + b;
  };
  TaskHandle<int> handle = spawn(loop, sum());
  int seenA = 0, seenB = 0;
  auto waiter = [](TaskHandle<int> h, int& seen) -> Task<> { seen = co_await h.value(); };
  spawn(loop, waiter(handle, seenA));
  spawn(loop, waiter(handle, seenB));
  loop.runUntilIdle();
  EXPECT_FALSE(handle.isDone());
  clock.advanceMilliseconds(10);
  loop.runUntilIdle();
  clock.advanceMilliseconds(20);
  loop.runUntilIdle();
  EXPECT_TRUE(handle.isDone());
  EXPECT_EQ(seenA, 3);
  EXPECT_EQ(seenB, 3);
  // A late waiter gets the value at once.
  EXPECT_EQ(result(handle, loop, clock, 1, 1), 3);
}

TEST(TaskTest, ExceptionsReachTheAwaitingTask) {
  ManualClock clock;
  MainLoop loop(clock);
  std::string caught;
  auto catcher = [](std::string& caught) -> Task<> {
    try {
      co_await failing(5ms);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  };
  spawn(loop, catcher(caught));
  loop.runUntilIdle();
  clock.advanceMilliseconds(5);
  loop.runUntilIdle();
  EXPECT_EQ(caught, "broken");
}

TEST(TaskTest, ResumeOnMovesTheTaskAndItsCallerGetsBackToItsOwnExecutor) {
  MainLoop loop;
  SerialQueue queue("test.task");
  struct Seen {
    bool childOnQueue = false, parentBackOnLoop = false, done = false;
  } seen;
  auto child = [](SerialQueue& queue, Seen& seen) -> Task<int> {
    co_await resumeOn(queue);
    seen.childOnQueue = queue.isCurrent();
    co_return 7;
  };
  auto parent = [&](Seen& seen) -> Task<> {
    int v = co_await child(queue, seen);
    seen.parentBackOnLoop = v == 7 && loop.isCurrent();
    seen.done = true;
  };
  spawn(loop, parent(seen));
  ASSERT_TRUE(loop.runUntil([&] { return seen.done; }, 5s));
  EXPECT_TRUE(seen.childOnQueue);
  EXPECT_TRUE(seen.parentBackOnLoop);
}

// The function runs on the queue while the awaiting task stays on the loop, which goes on with
// other work meanwhile; a value and an exception both come back, many times over.
TEST(TaskTest, CallOnRunsAFunctionElsewhereAndTheCallerStaysOnItsOwnExecutor) {
  MainLoop loop;
  SerialQueue queue("test.call-on");
  struct Seen {
    int calledOnQueue = 0, resumedOnLoop = 0, sum = 0, errors = 0;
  } seen;
  constexpr int kRounds = 200;
  auto caller = [&](int round) -> Task<> {
    Task<std::vector<int>> asked = callOn(queue, [&queue, &seen, round] {
                                     if (queue.isCurrent()) ++seen.calledOnQueue;
                                     if (round % 10 == 9) throw std::runtime_error("refused");
                                     return std::vector<int>{round, 1};
                                   }).value();
    try {
      std::vector<int> answer = co_await std::move(asked);
      seen.sum += answer[1];
    } catch (const std::runtime_error&) {
      ++seen.errors;
    }
    if (loop.isCurrent()) ++seen.resumedOnLoop;
  };
  for (int round = 0; round < kRounds; ++round) spawn(loop, caller(round));
  ASSERT_TRUE(loop.runUntil([&] { return seen.resumedOnLoop == kRounds; }, 10s)) << seen.resumedOnLoop;
  EXPECT_EQ(seen.calledOnQueue, kRounds);
  EXPECT_EQ(seen.sum, kRounds - kRounds / 10);
  EXPECT_EQ(seen.errors, kRounds / 10);
}

TEST(TaskTest, FirstOfGivesTheEarlierOfTheValueAndTheTimeOut) {
  struct Case {
    const char* name;
    int operationMs;  // -1: the operation throws after 100 ms
    double timeoutSeconds;
    std::optional<int> expected;
  } cases[] = {
      {"operation first", 1000, 3.0, 42},
      {"time-out first", 60'000, 3.0, std::nullopt},
      {"zero time-out", 1, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    MainLoop loop(clock);
    int resumed = 0;
    std::optional<int> value;
    bool operationEnded = false;
    auto op = [&]() -> Task<int> {
      int v = co_await after(std::chrono::milliseconds(c.operationMs), 42);
      operationEnded = true;
      co_return v;
    };
    auto caller = [&]() -> Task<> {
      value = co_await firstOf(c.timeoutSeconds, op);
      ++resumed;
    };
    spawn(loop, caller());
    for (int ms = 0; ms <= 61'000; ms += 100) {
      loop.runUntilIdle();
      clock.advanceMilliseconds(100);
    }
    loop.runUntilIdle();
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(value, c.expected);
    EXPECT_TRUE(operationEnded);  // the loser is not cancelled
  }
}

TEST(TaskTest, FirstOfResumesOnceWhenBothEndTogetherAndPassesErrorsOn) {
  ManualClock clock;
  MainLoop loop(clock);
  int resumed = 0;
  std::optional<int> value;
  auto caller = [&]() -> Task<> {
    value = co_await firstOf(0.5, [] { return after(500ms, 9); });
    ++resumed;
  };
  spawn(loop, caller());
  loop.runUntilIdle();
  clock.advanceMilliseconds(500);
  loop.runUntilIdle();
  clock.advanceMilliseconds(1000);
  loop.runUntilIdle();
  EXPECT_EQ(resumed, 1);

  std::string caught;
  auto thrower = [&]() -> Task<> {
    try {
      co_await firstOf(3.0, [] { return failing(100ms); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  };
  spawn(loop, thrower());
  loop.runUntilIdle();
  clock.advanceMilliseconds(100);
  loop.runUntilIdle();
  EXPECT_EQ(caught, "broken");
  // The losing time-out ended with the race: nothing is left suspended on the loop, which is
  // dropped here with its 3 s timer still due (the leak check of the sanitizer build sees it).
}

TEST(TaskTest, WhenAllKeepsTheOrderOfTheTasksAndWaitsForAllBeforeFailing) {
  ManualClock clock;
  MainLoop loop(clock);
  std::vector<int> values;
  auto gather = [&]() -> Task<> {
    std::vector<Task<int>> tasks;
    tasks.push_back(after(30ms, 1));
    tasks.push_back(after(10ms, 2));
    tasks.push_back(after(20ms, 3));
    values = co_await whenAll(std::move(tasks));
  };
  spawn(loop, gather());
  std::string caught;
  bool slowEnded = false;
  auto slow = [&]() -> Task<int> {
    co_await sleepFor(50ms);
    slowEnded = true;
    co_return 0;
  };
  auto failingAll = [&]() -> Task<> {
    std::vector<Task<int>> tasks;
    tasks.push_back(failing(10ms));
    tasks.push_back(slow());
    try {
      co_await whenAll(std::move(tasks));
    } catch (const std::runtime_error& e) {
      caught = e.what();
      EXPECT_TRUE(slowEnded);
    }
  };
  spawn(loop, failingAll());
  for (int i = 0; i < 10; ++i) {
    loop.runUntilIdle();
    clock.advanceMilliseconds(10);
  }
  loop.runUntilIdle();
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(caught, "broken");
}

TEST(OnceTest, LetsExactlyOneOfManyRacingCallersThrough) {
  for (int round = 0; round < 20; ++round) {
    Once once;
    std::atomic<int> passed{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
      racers.emplace_back([&] {
        if (once.pass()) ++passed;
      });
    for (auto& r : racers) r.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_FALSE(once.pass());
  }
}

// Work sent through an owner's lifetime does nothing once the owner has gone: a delayed function
// never runs, and a task suspended in a sleep, in a child task or in a race stops there, its
// awaiters seeing OwnerEnded, a callback bound on another thread does nothing, and its watch says
// so; work of an owner still alive runs as usual.
TEST(LifetimeTest, WorkOfAnEndedOwnerDoesNothing) {
  ManualClock clock;
  MainLoop loop(clock);
  struct Owner {
    explicit Owner(MainLoop& loop) : life(loop) {}
    int ran = 0;
    Task<> sleeps() {
      co_await sleepFor(25ms);
      ++ran;
    }
    Task<> awaitsAChild() {
      co_await sleeps();
      ++ran;
    }
    Task<int> counts() {
      co_await sleepFor(25ms);
      co_return ++ran;
    }
    Task<> races() {
      co_await firstOf(1.0, [this] { return counts(); });
      ++ran;
    }
    Lifetime life;
  };
  std::vector<std::string> outcomes;
  auto watch = [&](TaskHandle<> handle) {
    spawn(loop, [](TaskHandle<> h, std::vector<std::string>& out) -> Task<> {
      try {
        co_await h.value();
        out.push_back("ended");
      } catch (const OwnerEnded&) {
        out.push_back("owner gone");
      }
    }(std::move(handle), outcomes));
  };
  auto gone = std::make_unique<Owner>(loop);
  Owner kept(loop);
  int* goneRan = &gone->ran;
  int goneCount = 0;
  gone->life.asyncAfter(320ms, [&goneCount] { ++goneCount; });
  // A callback bound for another thread, called there before and after its owner has gone.
  std::vector<int> hopped;
  auto hop = gone->life.bindAsync([&hopped](int value) { hopped.push_back(value); });
  const Lifetime::Watch goneWatch = gone->life.watch();
  std::thread([hop] { hop(1); }).join();
  loop.runUntilIdle();
  watch(gone->life.spawn(gone->sleeps()));
  watch(gone->life.spawn(gone->awaitsAChild()));
  watch(gone->life.spawn(gone->races()));
  kept.life.asyncAfter(320ms, [&kept] { ++kept.ran; });
  watch(kept.life.spawn(kept.awaitsAChild()));
  loop.runUntilIdle();  // every task is suspended in its first sleep
  EXPECT_EQ(*goneRan, 0);
  EXPECT_FALSE(goneWatch.ended());
  gone.reset();
  for (int i = 0; i < 40; ++i) {
    clock.advanceMilliseconds(10);
    loop.runUntilIdle();
  }
  EXPECT_TRUE(goneWatch.ended());
  std::thread([hop] { hop(2); }).join();
  loop.runUntilIdle();
  EXPECT_EQ(goneCount, 0);
  EXPECT_EQ(hopped, std::vector<int>{1});
  EXPECT_EQ(kept.ran, 3);  // the delayed function, the child and its caller
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ended", "owner gone", "owner gone", "owner gone"}));
}

}  // namespace
}  // namespace platform
