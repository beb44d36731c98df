// A ScreenCaptureBackend for tests: a fixed display list, streams that the test drives (frames,
// audio and stop reports delivered on the stream's queues), and a preflight that can be made to
// hang until released.
#pragma once

#include <condition_variable>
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
    bool started = false;
    bool stopped = false;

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
  std::vector<std::shared_ptr<StreamRecord>> streams;
  int contentQueries = 0;
  bool failStopCapture = false;

  ShareableContent shareableContent(bool) override {
    std::lock_guard lock(mutex_);
    ++contentQueries;
    return {displays, {}};
  }

  std::unique_ptr<Stream> makeStream(const platform::DisplayInfo& display,
                                     const ScreenStreamConfiguration& configuration, StreamHandlers handlers) override {
    auto record = std::make_shared<StreamRecord>(display, configuration, std::move(handlers));
    streams.push_back(record);
    return std::make_unique<FakeStream>(record, failStopCapture);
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
    FakeStream(std::shared_ptr<StreamRecord> record, bool failStop) : record_(std::move(record)), failStop_(failStop) {}
    ~FakeStream() override { record_->stopped = true; }
    void startCapture() override { record_->started = true; }
    void stopCapture() override {
      record_->stopped = true;
      if (failStop_) throw platform::Error(platform::X11Code::grabFailed, "stop failed");
    }

   private:
    std::shared_ptr<StreamRecord> record_;
    bool failStop_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool preflightAnswer_ = true;
  bool hang_ = false;
  int preflightCalls_ = 0;
};

}  // namespace recorder
