// FakeAssetWriter: an AssetWriter that writes nothing and records what it is given, for tests of
// the code built on the writer. Its inputs' readiness and the writer's outcome are set by the test.
//
// Threading: like AssetWriter; the recorded values are guarded and may be read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/media/encode/asset_writer.h"

namespace platform {

class FakeAssetWriterInput final : public AssetWriterInput {
 public:
  explicit FakeAssetWriterInput(bool video) : video_(video) {}
  bool isReadyForMoreMediaData() const override;
  bool append(const SampleBuffer& sample) override;
  void markAsFinished() override;
  std::string encoderName() const override { return video_ ? "fake-video" : "fake-audio"; }
  int64_t droppedSampleCount() const override { return dropped_.load(); }

  void setReady(bool ready);
  void setAppendSucceeds(bool succeeds);
  // Plays an encoder that lost this many of the samples it took.
  void setDroppedSampleCount(int64_t count) { dropped_.store(count); }
  std::vector<SampleBuffer> appended() const;
  bool isFinished() const;

 private:
  bool video_;
  std::atomic<int64_t> dropped_{0};
  mutable std::mutex mutex_;
  bool ready_ = true;
  bool appendSucceeds_ = true;
  bool finished_ = false;
  std::vector<SampleBuffer> appended_;
};

class FakeAssetWriter final : public AssetWriter {
 public:
  std::shared_ptr<AssetWriterInput> addVideoInput(const VideoSettings& settings) override;
  std::shared_ptr<AssetWriterInput> addAudioInput(const AudioSettings& settings) override;
  bool startWriting() override;
  void startSession(MediaTime sourceTime) override;
  void endSession(MediaTime sourceTime) override;
  void finishWriting() override;
  void cancelWriting() override;
  Status status() const override;
  std::string error() const override;

  // What the test controls.
  bool refuseVideo = false;   // addVideoInput gives null
  bool failToStart = false;   // startWriting fails with `failure`
  bool failToFinish = false;  // finishWriting ends in Failed with `failure`
  std::string failure = "fake failure";
  // Runs as finishing begins, on the thread that finishes (a test holds a slow finish there).
  std::function<void()> whileFinishing;
  // Plays a write that fails while writing: the status becomes Failed with the error's text and
  // the failure handler hears of it, as a full disk does to a real writer.
  void failWhileWriting(const Error& error);

  // What the test reads.
  std::vector<VideoSettings> videoSettings;
  std::vector<AudioSettings> audioSettings;
  std::vector<std::shared_ptr<FakeAssetWriterInput>> inputs;  // in the order added
  MediaTime sessionStart;
  MediaTime sessionEnd;

 private:
  mutable std::mutex mutex_;
  Status status_ = Status::Unknown;
  std::string error_;
};

}  // namespace platform
