// The live share on the share service: a reduced rendition of the take (the screen or the
// studio picture fitted into at most 2560 × 1440, the camera as a bubble, the microphone as
// mono AAC) written as fragmented MPEG-4 in memory, each segment uploaded as soon as the writer
// cuts it (ShareUploads), with a poster from the 31st frame.
//
// Threading: the frame timer runs on the serial queue "reelhouse.live-share" at 30 frames a
// second; `appendAudio` comes from the microphone queue; segments come from the writer's
// threads. `finish` and `cancel` run their blocking part on a queue of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/encode/asset_writer.h"
#include "recorder/services/sharing/live_share.h"
#include "recorder/services/sharing/rendition.h"
#include "recorder/services/sharing/share_uploads.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder {

class ServiceLiveShare final : public LiveShare, public std::enable_shared_from_this<ServiceLiveShare> {
 public:
  static constexpr double kSegmentSeconds = 2;
  static constexpr int kPosterFrame = 30;  // frames rendered before the poster's

  // The share of a picture of `screenSize`; nothing when its writer cannot take both inputs.
  static std::shared_ptr<ServiceLiveShare> make(const Config& config, platform::Size screenSize,
                                                PictureSource screenFrame, PictureSource cameraFrame,
                                                const platform::Clock& clock);
  // The recorder's factory (on the host clock).
  static Factory factory();
  // Uploads a take's words to its share (the id in the take's "_share.json" beside
  // `transcriptURL`) in the background; nothing without words, share file, id or credentials.
  static void sendTranscript(const std::vector<TranscriptWord>& words, const std::filesystem::path& transcriptURL);

  ~ServiceLiveShare() override;

  void appendAudio(const platform::SampleBuffer& sample) override;
  void begin(platform::MediaTime at, const std::string& title, CreatedHandler onCreated) override;
  platform::Task<std::optional<Link>> finish(platform::MediaTime at, double durationMs) override;
  platform::Task<> cancel() override;

  platform::Size size() const { return {static_cast<double>(width_), static_cast<double>(height_)}; }

 private:
  ServiceLiveShare(const Config& config, int width, int height, PictureSource screenFrame, PictureSource cameraFrame,
                   const platform::Clock& clock);
  void tick();
  void onSegment(platform::SegmentType type, std::string bytes, std::optional<double> videoSeconds);
  // Stops the frame timer and ends appending; true when writing had begun and was not ended yet.
  bool end();

  int width_, height_;
  PictureSource screenFrame_, cameraFrame_;
  const platform::Clock& clock_;
  ShareUploads uploads_;
  std::unique_ptr<platform::AssetWriter> writer_;
  std::shared_ptr<platform::AssetWriterInput> video_, audio_;
  Rendition::Compositor compositor_;

  std::mutex mutex_;  // guards what follows, and every append
  bool started_ = false;
  bool finished_ = false;
  platform::MediaTime lastVideoPTS_ = platform::MediaTime::invalid();
  int segmentIndex_ = 0;
  int framesRendered_ = 0;

  platform::QueueTimer timer_;
  platform::SerialQueue queue_{"reelhouse.live-share", platform::QualityOfService::UserInitiated};
};

}  // namespace recorder
