#include "platform/core/concurrency/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A drain waits for every piece started before it, and says so when one outlasts its limit.
TEST(BackgroundWorkTest, DrainWaitsForEveryPieceWithinItsLimit) {
  BackgroundWork work;
  std::atomic<int> done{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i) work.run("piece", [&done] { ++done; });
  work.run("held", [&done, released] {
    released.wait();
    ++done;
  });
  work.run("throws", [] { throw std::runtime_error("refused"); });
  EXPECT_FALSE(work.drain(20ms));
  // The other pieces end in their own time on a busy machine; only the held one cannot.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (work.running() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(work.running(), 1);
  release.set_value();
  EXPECT_TRUE(work.drain(60s));
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(work.running(), 0);
}

}  // namespace
}  // namespace platform
