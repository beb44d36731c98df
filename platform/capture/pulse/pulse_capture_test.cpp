#include "platform/capture/pulse/pulse_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/pulse/pulse_devices.h"
#include "tests/support/tone_player.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

bool haveServer() { return std::getenv("PULSE_SERVER") != nullptr; }

// A module of this test's own (a null sink, a tone into one), unloaded again with exactly that
// module (the session's "orvanta_null" stays the default for the other tests).
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& arguments) {
    if (FILE* out = popen(("pactl load-module " + arguments).c_str(), "r")) {
      char line[32] = {};
      if (fgets(line, sizeof line, out)) module_ = std::strtol(line, nullptr, 10);
      pclose(out);
    }
  }
  ~LoadedModule() { unload(); }
  bool loaded() const { return module_ >= 0; }
  bool unload() {
    if (module_ < 0) return false;
    const bool done = std::system(("pactl unload-module " + std::to_string(module_)).c_str()) == 0;
    module_ = -1;
    return done;
  }

 private:
  long module_ = -1;
};

// Collects what a stream delivers and lets the test wait for a condition.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SampleBuffer> buffers;
  std::vector<int64_t> deliveredAt;  // host time each buffer reached the handler
  std::vector<Error> errors;
  float peak = 0;
  bool afterStop = false;
  bool deliveredAfterStop = false;

  void buffer(const SampleBuffer& buffer) {
    std::lock_guard lock(mutex);
    if (afterStop) deliveredAfterStop = true;
    const AudioPayload& audio = *buffer.audioPayload();
    for (int64_t i = 0; i < audio.frameCount() * audio.format.channels; ++i) {
      peak = std::max(peak, std::fabs(audio.floats()[i]));
    }
    buffers.push_back(buffer);
    deliveredAt.push_back(MonotonicClock::shared().nowNanoseconds());
    changed.notify_all();
  }
  void error(const Error& error) {
    std::lock_guard lock(mutex);
    errors.push_back(error);
    changed.notify_all();
  }
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
};

PulseCaptureStream::Config monitorConfig() {
  PulseCaptureStream::Config config;
  config.defaultSinkMonitor = true;
  config.format = {48000, 2, SampleFormat::Float32};
  config.streamName = "pulse test";
  return config;
}

TEST(PulseCaptureTest, NoServerFailsQuicklyWithThePulseAudioDomain) {
  const char* saved = std::getenv("PULSE_SERVER");
  std::string restore = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orvanta/native", 1);
  SerialQueue queue("pulse.test");
  struct Case {
    const char* label;
    std::function<void()> run;
  };
  PulseCaptureStream stream(
      monitorConfig(), queue, [](const SampleBuffer&) {}, [](const Error&) {});
  const Case cases[] = {
      {"device list", [] { PulseDevices::query(); }},
      {"capture start", [&] { stream.start(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), "PulseAudio");
    }
  }
  if (saved) setenv("PULSE_SERVER", restore.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

TEST(PulseCaptureTest, ListsTheNullSinkMonitorAsDefaultSource) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  auto snapshot = PulseDevices::query();
  EXPECT_EQ(snapshot.defaultSinkMonitorName, "orvanta_null.monitor");
  EXPECT_EQ(snapshot.defaultSourceName, "orvanta_null.monitor");
  const PulseSource* monitor = snapshot.find("orvanta_null.monitor");
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isMonitor);
  EXPECT_GT(monitor->channels, 0);
  EXPECT_GT(monitor->sampleRate, 0);
  EXPECT_FALSE(monitor->description.empty());
}

TEST(PulseCaptureTest, CapturesAToneWithHostTimesAndStopsCleanly) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  testing_support::TonePlayer tone;
  if (!tone.playing()) GTEST_SKIP() << "cannot play a tone (sox or paplay missing)";
  SerialQueue queue("pulse.test");
  Collector collector;
  PulseCaptureStream stream(
      monitorConfig(), queue, [&](const SampleBuffer& b) { collector.buffer(b); },
      [&](const Error& e) { collector.error(e); });
  int64_t started = MonotonicClock::shared().nowNanoseconds();
  stream.start();
  ASSERT_TRUE(collector.waitFor([&] { return collector.peak > 0.1f && collector.buffers.size() >= 20; }))
      << "buffers: " << collector.buffers.size() << " peak: " << collector.peak;
  stream.stop();
  {
    std::lock_guard lock(collector.mutex);
    collector.afterStop = true;
  }
  queue.sync([] {});
  std::lock_guard lock(collector.mutex);
  EXPECT_FALSE(collector.deliveredAfterStop);
  EXPECT_TRUE(collector.errors.empty());
  EXPECT_GE(stream.latencySeconds(), 0.0);
  EXPECT_LT(stream.latencySeconds(), 1.0);
  MediaTime previousEnd = MediaTime::negativeInfinity();
  for (const auto& buffer : collector.buffers) {
    const AudioPayload& audio = *buffer.audioPayload();
    EXPECT_EQ(audio.format, (AudioFormat{48000, 2, SampleFormat::Float32}));
    int64_t pts = buffer.presentationTime().nanoseconds();
    EXPECT_GT(pts, started - 2'000'000'000);  // an idle sink may hand over up to 2 s at once
    EXPECT_GE(buffer.presentationTime(), previousEnd) << "buffers overlap";
    previousEnd = buffer.presentationTime() + buffer.duration();
  }
}

// A sink whose only input asks for no particular latency renders its sound up to 2 s ahead; a
// capture stream on its monitor makes it lower that as it joins. The times of what the stream
// hands over are those of the sink it joined from the first buffer on: the soonest a buffer
// reaches the handler is a few milliseconds after its presentation time, however far ahead the
// sink had rendered before. Joined anew a few times, at whatever point of its rendering the sink is.
TEST(PulseCaptureTest, TimesAMonitorFromTheLatencyItRunsAtOnceJoined) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  LoadedModule sink("module-null-sink sink_name=orvanta_ahead");
  LoadedModule tone("module-sine sink=orvanta_ahead frequency=440");
  ASSERT_TRUE(sink.loaded() && tone.loaded());
  PulseCaptureStream::Config config;
  config.sourceName = "orvanta_ahead.monitor";
  config.format = {48000, 2, SampleFormat::Float32};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SerialQueue queue("pulse.test");
    Collector collector;
    PulseCaptureStream stream(
        config, queue, [&](const SampleBuffer& b) { collector.buffer(b); },
        [&](const Error& e) { collector.error(e); });
    stream.start();
    ASSERT_TRUE(collector.waitFor([&] { return collector.buffers.size() >= 25; }));
    stream.stop();
    std::lock_guard lock(collector.mutex);
    int64_t soonest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < collector.buffers.size(); ++i)
      soonest = std::min(soonest, collector.deliveredAt[i] - collector.buffers[i].presentationTime().nanoseconds());
    EXPECT_LT(soonest, 100'000'000) << soonest / 1'000'000 << " ms";
    EXPECT_GT(soonest, -50'000'000) << soonest / 1'000'000 << " ms";
  }
}

TEST(PulseCaptureTest, ReportsTheSourceGoingAway) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  LoadedModule sink("module-null-sink sink_name=orvanta_gone");
  ASSERT_TRUE(sink.loaded());
  SerialQueue queue("pulse.test");
  Collector collector;
  PulseCaptureStream::Config config;
  config.sourceName = "orvanta_gone.monitor";
  config.format = {48000, 1, SampleFormat::Float32};
  PulseCaptureStream stream(
      config, queue, [&](const SampleBuffer& b) { collector.buffer(b); }, [&](const Error& e) { collector.error(e); });
  stream.start();
  ASSERT_TRUE(sink.unload());
  ASSERT_TRUE(collector.waitFor([&] { return !collector.errors.empty(); }));
  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(collector.errors.front().domain(), "PulseAudio");
}

TEST(PulseCaptureTest, WatchSeesASourceArrive) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  PulseDeviceWatch watch([&] {
    std::lock_guard lock(mutex);
    ++changes;
    changed.notify_all();
  });
  LoadedModule sink("module-null-sink sink_name=orvanta_arrived");
  ASSERT_TRUE(sink.loaded());
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return changes > 0; }));
  lock.unlock();
  EXPECT_NE(PulseDevices::query().find("orvanta_arrived.monitor"), nullptr);
}

TEST(PulseCaptureTest, UnknownSourceFailsToStart) {
  if (!haveServer()) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  SerialQueue queue("pulse.test");
  PulseCaptureStream::Config config;
  config.sourceName = "no_such_source";
  config.format = {48000, 1, SampleFormat::Float32};
  PulseCaptureStream stream(
      config, queue, [](const SampleBuffer&) {}, [](const Error&) {});
  EXPECT_THROW(stream.start(), Error);
}

}  // namespace
}  // namespace platform
