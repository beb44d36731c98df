#include "platform/core/concurrency/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/error.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsTasksInOrderOnItsOwnThread) {
  SerialQueue queue("test.order");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
  bool onQueue = false;
  queue.sync([&] { onQueue = queue.isCurrent() && SerialQueue::current() == &queue; });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueueTest, DelayedTasksRunByDueTimeAfterReadyOnes) {
  SerialQueue queue("test.delay");
  std::vector<std::string> seen;
  std::promise<void> done;
  // The queue is held until everything is submitted, so the order does not depend on how long
  // submitting takes: by then the delayed tasks may or may not be due.
  std::promise<void> submitted;
  queue.async([gate = submitted.get_future().share()] { gate.wait(); });
  queue.asyncAfter(60ms, [&] {
    seen.push_back("late");
    done.set_value();
  });
  queue.asyncAfter(20ms, [&] { seen.push_back("early"); });
  queue.async([&] { seen.push_back("now"); });
  submitted.set_value();
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "early", "late"}));
}

TEST(SerialQueueTest, TimerRepeatsUntilCancelled) {
  SerialQueue queue("test.timer");
  std::atomic<int> ticks{0};
  std::promise<void> three;
  QueueTimer timer = queue.scheduleTimer(5ms, [&] {
    if (++ticks == 3) three.set_value();
  });
  ASSERT_EQ(three.get_future().wait_for(60s), std::future_status::ready);
  queue.sync([&] { timer.cancel(); });
  int after = ticks.load();
  queue.asyncAfter(30ms, [] {});
  std::promise<void> later;
  queue.asyncAfter(40ms, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(timer.isActive());
}

TEST(SerialQueueTest, DestructionRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.drain");
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(SerialQueueTest, QueueDestroyedByItsOwnTaskEndsCleanly) {
  // Under valgrind or a sanitizer this shows a thread that keeps touching the freed queue.
  std::promise<void> deleted;
  auto* queue = new SerialQueue("test.self-delete");
  queue->async([queue, &deleted] {
    delete queue;
    deleted.set_value();
  });
  ASSERT_EQ(deleted.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Tasks queued behind the one that destroys the queue belong to an owner that is gone: they are
// dropped, never run.
TEST(SerialQueueTest, TasksBehindTheSelfDestroyingOneAreDropped) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> queued;
  auto* queue = new SerialQueue("test.self-drop");
  queue->async([queue, gate = queued.get_future().share()] {
    gate.wait();
    delete queue;
  });
  queue->async([ran] { *ran = true; });
  queued.set_value();
  // The later task is released (its capture let go) once the queue's thread has dealt with it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ran.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ran.use_count(), 1);
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(SerialQueueTest, SyncOnItsOwnQueueThrowsToTheCallerInsteadOfDeadlocking) {
  SerialQueue queue("test.self-sync");
  std::optional<Error> caught;
  bool innerRan = false;
  queue.sync([&] {
    try {
      queue.sync([&] { innerRan = true; });
    } catch (const Error& e) {
      caught = e;
    }
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_TRUE(caught->is(ThreadingCode::contractBroken));
  EXPECT_EQ(caught->domain(), "Threading");
  EXPECT_EQ(caught->message(), "threading contract broken: SerialQueue::sync called on its own queue");
  EXPECT_FALSE(innerRan);
  bool afterwards = false;
  queue.sync([&] { afterwards = true; });  // the queue still works
  EXPECT_TRUE(afterwards);
}

}  // namespace
}  // namespace platform
