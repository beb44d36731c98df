#include "speech/foundation/audio/audio_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <set>

namespace auralith {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

std::vector<float> ramp(int n, float from = 1) {
  std::vector<float> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(AudioStreamTest, GeometryAndRefusedSettings) {
  AudioStream s(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  EXPECT_EQ(s.chunkSize(), 16000);
  EXPECT_EQ(s.skipSize(), 16000);
  EXPECT_EQ(s.capacity(), 32000);
  struct Case {
    double duration;
    std::optional<double> skip, capacity;
    AudioStreamError::Kind kind;
  } cases[] = {{0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
               {1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
               {1.0, std::nullopt, 0.5, AudioStreamError::Kind::bufferTooSmall}};
  for (const auto& c : cases) {
    try {
      AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
      ADD_FAILURE() << "no error";
    } catch (const AudioStreamError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

TEST(AudioStreamTest, StartSilentDeliversAfterOneSkip) {
  AudioStream s(1.0, 0.5, 10.0, Chunking::useFixedSkip, Startup::startSilent, 16000);
  std::vector<std::pair<std::vector<float>, double>> got;
  s.bind([&](const std::vector<float>& c, double t) { got.emplace_back(c, t); });
  s.write(ramp(8000), std::nullopt);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.size(), 16000u);
  EXPECT_EQ(got[0].first[7999], 0.f);
  EXPECT_EQ(got[0].first[8000], 1.f);
  EXPECT_DOUBLE_EQ(got[0].second, 9.5);
  s.write(ramp(8000, 8001), std::nullopt);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got[1].second, 10.0);
  EXPECT_EQ(got[1].first[0], 1.f);
}

TEST(AudioStreamTest, RampUpGrowsChunksFromTheStreamStart) {
  AudioStream s(0.3, 0.1, 0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 100);
  std::vector<std::pair<size_t, double>> got;
  s.bind([&](const std::vector<float>& c, double t) { got.emplace_back(c.size(), t); });
  for (int i = 0; i < 5; ++i) s.write(ramp(10), std::nullopt);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (std::pair<size_t, double>{10, 0.0}));
  EXPECT_EQ(got[1], (std::pair<size_t, double>{20, 0.0}));
  EXPECT_EQ(got[2], (std::pair<size_t, double>{30, 0.0}));
  EXPECT_EQ(got[3].first, 30u);
  EXPECT_NEAR(got[3].second, 0.1, 1e-9);
  EXPECT_NEAR(got[4].second, 0.2, 1e-9);
}

TEST(AudioStreamTest, MostRecentKeepsTheNewestSamples) {
  AudioStream s(0.1, std::nullopt, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 100);
  s.write(ramp(1000), std::nullopt);
  auto chunk = s.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->first, ramp(10, 991));
  EXPECT_NEAR(chunk->second, 9.9, 1e-9);
  EXPECT_FALSE(s.readChunkIfAvailable());
}

TEST(AudioStreamTest, TimedWritesFillGapsAndOverwrite) {
  AudioStream s(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  s.write(std::vector<float>(1600, 1.f), 0.1);
  s.write(std::vector<float>(1600, 2.f), 0.2);
  s.write(std::vector<float>(1600, 3.f), 0.4);  // 1,600 zeros first
  s.write(std::vector<float>(1600, 4.f), 0.4);  // overwrites the third
  s.write(std::vector<float>(9600, 5.f), 1.0);
  auto chunk = s.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->first[0], 1.f);
  EXPECT_EQ(chunk->first[1600], 2.f);
  EXPECT_EQ(chunk->first[3200], 0.f);
  EXPECT_EQ(chunk->first[4799], 0.f);
  EXPECT_EQ(chunk->first[4800], 4.f);
  EXPECT_EQ(chunk->first[6400], 5.f);
  EXPECT_DOUBLE_EQ(chunk->second, 0.0);
}

TEST(AudioStreamTest, HandlersCanUnbindAndEmptyWritesDeliverNothing) {
  AudioStream s(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100);
  int calls = 0;
  s.write(ramp(30), std::nullopt);  // three chunks wait
  s.bind([&](const std::vector<float>&, double) {
    ++calls;
    s.unbind();
  });
  s.write(std::vector<float>{}, std::nullopt);
  EXPECT_EQ(calls, 0);
  s.write(ramp(1), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s.readChunkIfAvailable());
}

// A handler bound with a priority runs as a task of its own: while it is blocked (here on a gate
// that opens only after the writes), every write still returns, and afterwards every chunk
// reaches the handler.
TEST(AudioStreamTest, PriorityHandlerNeverHoldsUpTheWriter) {
  AudioStream s(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100);
  // Shared with the handler's tasks, which may still be ending when the test returns.
  struct Gate {
    std::mutex m;
    std::condition_variable changed;
    bool open = false;
    std::set<double> starts;
    std::vector<float> firstChunk;
  };
  auto gate = std::make_shared<Gate>();
  s.bind(TaskPriority::low, [gate](std::vector<float> chunk, double start) -> platform::Task<> {
    std::unique_lock lock(gate->m);
    gate->changed.wait(lock, [&] { return gate->open; });
    if (start == 0) gate->firstChunk = chunk;
    gate->starts.insert(start);
    gate->changed.notify_all();
    co_return;
  });
  auto writes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) s.write(ramp(10, static_cast<float>(i * 10)), std::nullopt);
  });
  ASSERT_EQ(writes.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a write waited for the handler";
  {
    std::lock_guard lock(gate->m);
    EXPECT_TRUE(gate->starts.empty());
    gate->open = true;
  }
  gate->changed.notify_all();
  std::unique_lock lock(gate->m);
  ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->starts.size() == 20; }))
      << gate->starts.size() << " of 20 chunks arrived";
  EXPECT_DOUBLE_EQ(*gate->starts.begin(), 0.0);
  EXPECT_NEAR(*gate->starts.rbegin(), 1.9, 1e-9);
  EXPECT_EQ(gate->firstChunk, ramp(10, 0));
}

}  // namespace
}  // namespace auralith
