// Test doubles of the take session's and the controller's neighbours: an analytics sink that
// keeps every event, a live share that records what it is asked and answers as scripted, and a
// transcriber whose words arrive when the test (or a delay) says. Test-only: no shipped program
// links them.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/concurrency/task.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/services/sharing/live_share.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder::testing {

class RecordingAnalytics final : public Analytics {
 public:
  struct Event {
    std::string name;
    AnalyticsProperties properties;
  };
  // Called for each event as it is captured (any thread).
  std::function<void(const Event&)> onEvent;

  void capture(const std::string& event, const AnalyticsProperties& properties) override {
    Event e{event, properties};
    {
      std::lock_guard guard(mutex_);
      events_.push_back(e);
    }
    if (onEvent) onEvent(e);
  }
  std::vector<Event> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // How many events of that name were sent.
  size_t count(const std::string& name) const {
    std::lock_guard guard(mutex_);
    return std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; });
  }
  // The last event of that name, or nothing.
  std::optional<Event> last(const std::string& name) const {
    std::lock_guard guard(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingLiveShare final : public LiveShare {
 public:
  struct Made {
    Config config;
    platform::Size screenSize;
    PictureSource screenFrame, cameraFrame;
  };
  std::optional<Link> link;  // what finish gives
  std::optional<platform::MediaTime> begunAt, finishedAt;
  std::optional<double> finishedDurationMs;
  std::string title;
  CreatedHandler created;
  bool cancelled = false;
  std::function<void()> onFinish;  // runs as the share is told that the take ended
  // How long after it is told that the take ended the share answers, on the loop's clock.
  std::chrono::nanoseconds answersAfter{0};

  std::vector<platform::MediaTime> appended;  // microphone buffers handed over, by time

  void appendAudio(const platform::SampleBuffer& sample) override { appended.push_back(sample.presentationTime()); }
  void begin(platform::MediaTime at, const std::string& t, CreatedHandler onCreated) override {
    begunAt = at;
    title = t;
    created = std::move(onCreated);
  }
  platform::Task<std::optional<Link>> finish(platform::MediaTime at, double durationMs) override {
    finishedAt = at;
    finishedDurationMs = durationMs;
    if (onFinish) onFinish();
    if (answersAfter.count() > 0) co_await platform::sleepFor(answersAfter);
    co_return link;
  }
  platform::Task<> cancel() override {
    cancelled = true;
    co_return;
  }
};

// Words scripted by the test; `finish` and `alignedWords` end when `release` or `releaseAligned`
// is called (or at once when `immediate`).
class ScriptedTranscriber final : public StreamingTranscriber {
 public:
  std::vector<TranscriptWord> words{{"hello", 100, 400, 250, 0.9}, {"world", 500, 900, 700, 0.8}};
  std::vector<TranscriptWord> aligned;
  int64_t duration = 1000;
  bool immediate = true;
  int appended = 0;

  void begin(platform::MediaTime) override {}
  void append(const platform::SampleBuffer&) override { ++appended; }
  bool finishing = false;              // finish() has been called
  std::optional<std::string> missing;  // finish() throws NoTranscript with this text
  // When set, the words come this long after finish() is called.
  std::optional<std::chrono::nanoseconds> finishDelay;

  platform::Task<std::vector<TranscriptWord>> finish() override {
    finishing = true;
    if (finishDelay) releaseAfter(co_await platform::currentExecutor(), *finishDelay);
    if (!immediate) {
      GateAwaiter gate{finished_};  // named: see platform::Task on temporaries of co_await
      co_await gate;
    }
    if (missing) throw NoTranscript(NoTranscript::Kind::noModel, *missing);
    co_return words;
  }
  platform::Task<std::vector<TranscriptWord>> alignedWords() override {
    if (!immediate) {
      GateAwaiter gate{aligned_};
      co_await gate;
    }
    co_return aligned;
  }
  int64_t durationMs() const override { return duration; }
  // Call on the executor the waiting tasks run on.
  void release() { open(*finished_); }
  void releaseAligned() { open(*aligned_); }
  // Releases both gates after `delay` on `executor` (also when the transcriber is gone by then).
  void releaseAfter(platform::Executor& executor, std::chrono::nanoseconds delay) {
    executor.asyncAfter(delay, [f = finished_, a = aligned_] {
      open(*f);
      open(*a);
    });
  }

 private:
  struct Gate {
    bool open = false;
    std::vector<std::function<void()>> waiters;
  };
  struct GateAwaiter {
    std::shared_ptr<Gate> gate;
    bool await_ready() const { return gate->open; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
      gate->waiters.push_back([e = h.promise().executor, h] { e->async([h] { h.resume(); }); });
    }
    void await_resume() const {}
  };
  static void open(Gate& g) {
    g.open = true;
    auto waiters = std::move(g.waiters);
    for (auto& w : waiters) w();
  }
  std::shared_ptr<Gate> finished_ = std::make_shared<Gate>();
  std::shared_ptr<Gate> aligned_ = std::make_shared<Gate>();
};

// A speech engine that breaks: finishing and aligning throw.
class FailingTranscriber final : public StreamingTranscriber {
 public:
  void begin(platform::MediaTime) override {}
  void append(const platform::SampleBuffer&) override {}
  platform::Task<std::vector<TranscriptWord>> finish() override {
    throw std::runtime_error("the speech model failed");
    co_return std::vector<TranscriptWord>{};
  }
  platform::Task<std::vector<TranscriptWord>> alignedWords() override {
    throw std::runtime_error("the aligner failed");
    co_return std::vector<TranscriptWord>{};
  }
  int64_t durationMs() const override { return 0; }
};

}  // namespace recorder::testing
