#include "platform/core/concurrency/main_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(MainLoopTest, RunsPostedWorkInOrderFromAnyThreadUntilQuit) {
  MainLoop loop;
  EXPECT_EQ(MainLoop::current(), &loop);
  EXPECT_TRUE(loop.isCurrent());
  std::vector<int> seen;
  bool onLoopThread = true;
  std::thread poster([&] {
    EXPECT_FALSE(loop.isCurrent());
    for (int i = 0; i < 50; ++i)
      loop.async([&, i] {
        seen.push_back(i);
        onLoopThread = onLoopThread && loop.isCurrent();
      });
    loop.async([&] { loop.quit(); });
  });
  loop.run();
  poster.join();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(onLoopThread);
  {
    MainLoop inner;
    EXPECT_EQ(MainLoop::current(), &inner);
  }
  EXPECT_EQ(MainLoop::current(), &loop);
}

TEST(MainLoopTest, DelaysAndTimersFollowTheInjectedClock) {
  ManualClock clock(1'000'000'000);
  MainLoop loop(clock);
  std::vector<std::string> seen;
  loop.asyncAfter(300ms, [&] { seen.push_back("300"); });
  loop.asyncAfter(100ms, [&] { seen.push_back("100"); });
  loop.asyncAfter(100ms, [&] { seen.push_back("100b"); });
  int ticks = 0;
  QueueTimer timer = loop.scheduleTimer(250ms, [&] { ++ticks; });

  loop.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  clock.advanceMilliseconds(99);
  loop.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  clock.advanceMilliseconds(1);
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"100", "100b"}));
  clock.advanceMilliseconds(150);
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 1);
  clock.advanceMilliseconds(250);
  loop.runUntilIdle();
  EXPECT_EQ(seen.back(), "300");
  EXPECT_EQ(ticks, 2);
  timer.cancel();
  clock.advanceMilliseconds(1000);
  loop.runUntilIdle();
  EXPECT_EQ(ticks, 2);
}

TEST(MainLoopTest, WatchesDescriptorsUntilCancelled) {
  MainLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  unsigned lastEvents = 0;
  FdWatch watch = loop.watch(fds[0], MainLoop::Readable, [&](unsigned events) {
    lastEvents = events;
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  });
  std::thread writer([&] { ASSERT_EQ(write(fds[1], "ping", 4), 4); });
  EXPECT_TRUE(loop.runUntil([&] { return received == "ping"; }, 5s));
  writer.join();
  EXPECT_TRUE(lastEvents & MainLoop::Readable);

  watch.cancel();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.runUntilIdle();
  EXPECT_EQ(received, "ping");

  // A closed writing end shows as a hang-up on the reading end.
  FdWatch again = loop.watch(fds[0], MainLoop::Readable, [&](unsigned events) {
    lastEvents = events;
    char buf[16];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
  });
  close(fds[1]);
  EXPECT_TRUE(loop.runUntil([&] { return (lastEvents & MainLoop::Hangup) != 0; }, 5s));
  close(fds[0]);
}

TEST(MainLoopTest, RunUntilGivesUpAfterItsTimeOut) {
  MainLoop loop;
  EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
  loop.async([&] { loop.quit(); });
  EXPECT_FALSE(loop.runUntil([] { return false; }, 5s));
}

// A loop often ends right after the work another thread posted has run (a coroutine resumed on
// it, a test waiting for a result). The poster may not touch the loop once its work is visible:
// under ThreadSanitizer the old wake-after-unlock showed up here as a write to a closed descriptor.
TEST(MainLoopTest, ALoopMayEndAsSoonAsWorkPostedFromAnotherThreadHasRun) {
  for (int round = 0; round < 1000; ++round) {
    std::thread poster;
    {
      MainLoop loop;
      bool ran = false;
      poster = std::thread([&] { loop.async([&] { ran = true; }); });
      ASSERT_TRUE(loop.runUntil([&] { return ran; }, 60s));
    }
    poster.join();
  }
}

}  // namespace
}  // namespace platform
