// A ScreenCaptureBackend for tests: a fixed display list, streams that the test drives (frames,
// audio and stop reports delivered on the stream's queues), and a preflight that can be made to
// hang until released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "recorder/capture/screen/screen_capture_backend.h"

namespace recorder {

class FakeScreenCapture final : public ScreenCaptureBackend {
 public:
  struct StreamRecord {
    StreamRecord(platform::DisplayInfo d, ScreenStreamConfiguration c, StreamHandlers h)
        : display(std::move(d)), configuration(std::move(c)), handlers(std::move(h)) {}
    platform::DisplayInfo display;
    ScreenStreamConfiguration configuration;
    StreamHandlers handlers;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};

    // Hands a buffer to the source the way a running stream does (nothing once stopped).
    void deliver(const platform::SampleBuffer& buffer) {
      if (stopped) return;
      handlers.queue.async([h = handlers.onScreen, buffer] { h(buffer); });
    }
    void deliverAudio(const platform::SampleBuffer& buffer) {
      if (stopped) return;
      handlers.audioQueue.async([h = handlers.onAudio, buffer] { h(buffer); });
    }
    // A stop report, as one already on its way when the stream was stopped would arrive.
    void reportStop(const platform::Error& error) {
      handlers.queue.async([h = handlers.onStop, error] { h(error); });
    }
  };

  std::vector<platform::DisplayInfo> displays;
  // The streams made, in order; read it on the thread that makes them, or through the two below.
  std::vector<std::shared_ptr<StreamRecord>> streams;
  size_t streamCount() {
    std::lock_guard lock(mutex_);
    return streams.size();
  }
  std::shared_ptr<StreamRecord> lastStream() {
    std::lock_guard lock(mutex_);
    return streams.empty() ? nullptr : streams.back();
  }
  int contentQueries = 0;
  bool failStopCapture = false;
  // Runs as a stream starts, on the thread that starts it (a test holds a slow display server there).
  std::function<void()> whileStarting;

  ShareableContent shareableContent(bool) override {
    std::lock_guard lock(mutex_);
    ++contentQueries;
    return {displays, {}};
  }

  std::unique_ptr<Stream> makeStream(const platform::DisplayInfo& display,
                                     const ScreenStreamConfiguration& configuration, StreamHandlers handlers) override {
    auto record = std::make_shared<StreamRecord>(display, configuration, std::move(handlers));
    std::lock_guard lock(mutex_);
    streams.push_back(record);
    return std::make_unique<FakeStream>(record, failStopCapture, whileStarting);
  }

  platform::PixelBufferRef captureImage(const platform::DisplayInfo& display, int width, int height) override {
    captured.push_back({display.id, width, height});
    if (failCapture) throw platform::Error(platform::X11Code::grabFailed, "The display connection was lost");
    return platform::PixelBuffer::make(platform::PixelFormat::BGRA, width, height);
  }
  struct Capture {
    uint32_t displayID;
    int width, height;
  };
  std::vector<Capture> captured;
  bool failCapture = false;
  // The display that cannot be opened; none: it opens.
  std::optional<std::string> missingDisplay;
  std::optional<std::string> unopenableDisplay() override { return missingDisplay; }

  // Preflight: answers `preflightAnswer`, or waits while `hang` is set.
  bool preflight() override {
    std::unique_lock lock(mutex_);
    ++preflightCalls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hang_; });
    return preflightAnswer_;
  }
  void setPreflight(bool answer, bool hang) {
    std::lock_guard lock(mutex_);
    preflightAnswer_ = answer;
    hang_ = hang;
    changed_.notify_all();
  }
  int preflightCalls() {
    std::lock_guard lock(mutex_);
    return preflightCalls_;
  }
  // Waits (at most 5 s) until preflight has been called `n` times.
  bool waitForPreflightCalls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return preflightCalls_ >= n; });
  }

 private:
  class FakeStream final : public Stream {
   public:
    FakeStream(std::shared_ptr<StreamRecord> record, bool failStop, std::function<void()> whileStarting)
        : record_(std::move(record)), failStop_(failStop), whileStarting_(std::move(whileStarting)) {}
    ~FakeStream() override { record_->stopped = true; }
    void startCapture() override {
      if (whileStarting_) whileStarting_();
      record_->started = true;
    }
    void stopCapture() override {
      record_->stopped = true;
      if (failStop_) throw platform::Error(platform::X11Code::grabFailed, "stop failed");
    }

   private:
    std::shared_ptr<StreamRecord> record_;
    bool failStop_;
    std::function<void()> whileStarting_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool preflightAnswer_ = true;
  bool hang_ = false;
  int preflightCalls_ = 0;
};

}  // namespace recorder
