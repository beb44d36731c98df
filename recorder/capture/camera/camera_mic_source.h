// CameraMicSource: the camera and microphone of a take. It chooses the devices (the owner's ids
// or the defaults), tells the owner why a wanted camera cannot be used (the kind and the words), announces once
// per configuration that each is live, meters the microphone, keeps the ages of buffers on
// arrival for the capture report, and hands every frame and buffer on with host-clock times.
// The devices come from the CaptureSystem it is given: the machine's, or a movie file standing in
// for both (MovieCaptureSystem).
//
//   auto av = std::make_shared<recorder::CameraMicSource>(recorder::CaptureSystem::shared());
//   av->onCameraFrame = [](const platform::SampleBuffer& f) { ... };
//   av->start(std::nullopt, true, std::nullopt, true, std::nullopt);
//
// Ownership: the owner holds the source (the controller through a shared pointer, as it holds
// the screen source); the capture system must outlive it. Destroying the source stops its inputs
// and waits for deliveries under way: no callback runs afterwards.
// Threading: public methods may be called from any thread (the owner's); start and stop run on
// "reelhouse.av-session". Camera frames arrive on "reelhouse.camera", microphone buffers and levels
// on "reelhouse.mic"; re-announced live callbacks, onCameraUnavailable and onMicUnavailable on
// "reelhouse.av-session", except that a device failing while it runs is reported on its own
// delivery queue.
// Callbacks may be replaced at any time. drain() must not be called on one of the source's queues.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/callback_slot.h"
#include "platform/core/time/clock.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/capture/devices/capture_system.h"

namespace recorder {

// Why a wanted camera cannot be used: the kind of trouble, and the words the user reads.
struct CameraProblem {
  enum class Kind {
    accessOff,  // the video devices do not open for this user
    missing,    // no camera is connected
    suspended,  // the chosen camera is off (a closed lid)
    failed,     // the camera did not start, or stopped, with the system's reason
  };
  Kind kind;
  std::string text;
  friend bool operator==(const CameraProblem&, const CameraProblem&) = default;
};

class CameraMicSource {
 public:
  // Statistics of buffer ages in milliseconds.
  struct Ages {
    int n = 0;
    double sum = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    // Ignores values that are not finite or whose magnitude is 10,000 ms or more.
    void add(double value);
  };

  explicit CameraMicSource(CaptureSystem& system, const platform::Clock& clock = platform::MonotonicClock::shared());
  ~CameraMicSource();
  CameraMicSource(const CameraMicSource&) = delete;
  CameraMicSource& operator=(const CameraMicSource&) = delete;

  platform::CallbackSlot<void(const platform::SampleBuffer&)> onCameraFrame;  // every camera frame
  platform::CallbackSlot<void(const platform::SampleBuffer&)> onMicAudio;     // every microphone buffer
  platform::CallbackSlot<void()> onCameraLive;                                // the camera became live
  platform::CallbackSlot<void(const CameraProblem&)> onCameraUnavailable;     // why a wanted camera cannot be used
  platform::CallbackSlot<void(const std::string&)> onMicUnavailable;          // why a wanted microphone cannot be used
  platform::CallbackSlot<void()> onMicLive;                                   // the microphone became live
  platform::CallbackSlot<void(float)> onMicLevel;                             // each microphone buffer's level, 0 to 1

  // Device lists and the default camera, as discovery reports them now.
  static std::vector<CaptureDevice> cameras(const CaptureSystem& system);
  static std::vector<CaptureDevice> microphones(const CaptureSystem& system);
  static std::optional<CaptureDevice> defaultCamera(const CaptureSystem& system);
  // Whether this source's system lists any camera now.
  bool cameraPresent() const { return !cameras(system_).empty(); }

  // Returns at once; the work runs on the session queue. Ids are device unique ids, or none for
  // the default device; `shape` (the studio shape's width-to-height ratio) only keys the
  // configuration.
  void start(std::optional<std::string> cameraID, bool wantCamera, std::optional<std::string> micID, bool wantMic,
             std::optional<double> shape);
  void stop();
  // Waits for the start and stop calls made before it; then every frame and buffer already being
  // delivered has reached the callbacks. After stop() and drain(), no callback runs again until
  // the next start.
  void drain();
  SyncManifest::Capture captureReport() const;

  // What the controller reads and resets while it warms up and rolls.
  std::optional<platform::SampleBuffer> latestCamera() const;
  struct CameraState {
    std::optional<platform::Size> cameraSize;
    std::optional<std::string> cameraName;
    bool isContinuity = false;
  };
  CameraState cameraState() const;
  void resetAges();

  // The meter level of a buffer of packed Float32 samples: 0 at -50 dBFS and below, 1 at 0 dBFS.
  static float level(const platform::SampleBuffer& buffer);

  // The texts a wanted camera that cannot be used is reported with.
  static std::string cameraAccessOffText();
  static std::string noCameraText();
  static std::string cameraSuspendedText(const std::string& cameraName);
  // A device that did not start, or stopped while it ran, with the system's reason.
  static std::string deviceFailedText(const std::string& deviceName, bool started, const std::string& reason);
  static std::string noMicrophoneText();

 private:
  enum class Output { Video, Audio };

  void liveStart(const std::optional<std::string>& cameraID, bool wantCamera, const std::optional<std::string>& micID,
                 bool wantMic, std::optional<double> shape);
  void reannounce();
  void stopLocked();
  bool ensureAccess(CaptureSystem::MediaType type);
  void captureOutput(Output output, const platform::SampleBuffer& buffer);
  void deliverVideo(const platform::SampleBuffer& frame);
  void deliverAudio(const platform::SampleBuffer& buffer);

  CaptureSystem& system_;
  const platform::Clock& clock_;
  platform::SerialQueue videoQueue_;
  platform::SerialQueue audioQueue_;
  platform::SerialQueue sessionQueue_;

  // Session queue only.
  std::optional<std::string> configKey_;
  std::unique_ptr<CaptureInput> cameraInput_;
  std::unique_ptr<CaptureInput> micInput_;
  bool sessionRunning_ = false;

  mutable std::mutex lock_;
  std::optional<platform::SampleBuffer> latestCamera_;
  bool cameraLive_ = false;
  bool micLive_ = false;
  std::optional<platform::Size> cameraSize_;
  std::optional<std::string> cameraName_;
  bool isContinuity_ = false;
  std::deque<double> recentFrames_;
  Ages cameraAges_;
  Ages micAges_;
  std::optional<CaptureDevice> cameraDevice_;
  std::optional<CaptureDevice> micDevice_;
  std::optional<CaptureInput::ActiveFormat> cameraFormat_;
};

}  // namespace recorder
