// The live share of a rolling take: the take streamed to the share service while it records, so
// that its link plays moments after the stop.
//
// The take session hands the share the microphone buffers its movie writer accepted; the
// controller makes the share at the roll (through a `LiveShare::Factory`), begins it, finishes it
// after the stop or cancels it with the take. The picture comes from two picture sources the
// share asks on its own frame timer.
//
// Threading: `appendAudio` is called from the microphone queue and never blocks (a buffer the
// share cannot take right now is dropped without notice). `begin`, `finish` and `cancel` are
// called from the main loop; `onCreated` may run on any thread. `finish` and `cancel` never throw.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/geometry.h"
#include "platform/core/time/media_time.h"
#include "platform/core/concurrency/task.h"
#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

class LiveShare {
 public:
  // Where and how the share is made (from the share credentials).
  struct Config {
    std::string endpoint;
    std::string token;
    std::optional<bool> autoUpload;
  };
  // The latest picture of one side of the share, or nothing.
  using PictureSource = std::function<std::optional<platform::SampleBuffer>()>;
  // The share's link once it plays.
  struct Link {
    std::string url;
    bool onlyMe = false;
  };
  using CreatedHandler = std::function<void(const std::string& id, const std::string& url, bool onlyMe)>;
  // Makes the share of a picture of `screenSize`; nothing when its writer cannot be made.
  using Factory = std::function<std::shared_ptr<LiveShare>(const Config& config, platform::Size screenSize,
                                                           PictureSource screenFrame, PictureSource cameraFrame)>;

  virtual ~LiveShare() = default;
  virtual void appendAudio(const platform::SampleBuffer& sample) = 0;
  // Starts the share at the roll time with the take's base name as title; `onCreated` is called
  // once the service has created it.
  virtual void begin(platform::MediaTime at, const std::string& title, CreatedHandler onCreated) = 0;
  // Ends the share at the stop time; its link, or nothing when it was never created or failed.
  virtual platform::Task<std::optional<Link>> finish(platform::MediaTime at, double durationMs) = 0;
  // Drops the share (a cancelled take): deletes it on the service when it was created.
  virtual platform::Task<> cancel() = 0;
};

}  // namespace recorder
