// CameraMicSource: the camera and microphone of a take. It chooses the devices (the owner's ids
// or the defaults), tells its client why a wanted camera or microphone cannot be used, says once
// per configuration that each is live, keeps the ages of buffers on arrival for the capture
// report, and hands every frame and buffer on with host-clock times. The devices come from the
// CaptureSystem it is given: the machine's, or a movie file standing in for both
// (MovieCaptureSystem).
//
//   auto av = std::make_shared<recorder::CameraMicSource>(recorder::CaptureSystem::shared());
//   av->start({.wantCamera = true, .wantMic = true}, client);
//   ...      // client->started(CaptureTrack::camera), frame(CaptureTrack::microphone, …), …
//   av->stop();
//
// Ownership: the owner holds the source (the controller through a shared pointer, as it holds
// the screen source); the capture system must outlive it. Destroying the source stops its inputs
// and waits for deliveries under way: the client hears nothing afterwards.
// Threading: start and stop return at once and run in order on "reelhouse.av-session", where the
// devices are opened. The client hears camera frames on "reelhouse.camera", microphone buffers on
// "reelhouse.mic", and a device that cannot be used (or a re-announced live one) on
// "reelhouse.av-session", except that a device failing while it runs is reported on its own
// delivery queue (see capture_client.h). drain() must not be called on one of the source's queues.
// Errors reach the client with their kind and the words the user reads: ("Reelhouse", 6) camera
// access is off, (7) no camera, (8) the chosen camera is off, (9) a device did not start or
// stopped, with the system's reason, (10) no microphone.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/time/clock.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/base/foundation/capture_client.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/capture/devices/capture_system.h"

namespace recorder {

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

  // The devices a start asks for. Ids are device unique ids, or none for the default device;
  // `shape` (the studio shape's width-to-height ratio) only keys the configuration.
  struct Request {
    std::optional<std::string> cameraID;
    bool wantCamera = false;
    std::optional<std::string> micID;
    bool wantMic = false;
    std::optional<double> shape;
  };

  // Device lists and the default camera, as discovery reports them now.
  static std::vector<CaptureDevice> cameras(const CaptureSystem& system);
  static std::vector<CaptureDevice> microphones(const CaptureSystem& system);
  static std::optional<CaptureDevice> defaultCamera(const CaptureSystem& system);
  // Whether this source's system lists any camera now.
  bool cameraPresent() const { return !cameras(system_).empty(); }

  // Opens the asked devices for `client`. A start that asks for what already runs keeps it: the
  // client takes it over and hears `started` at once for each live device. Asking for neither
  // device stops the source.
  void start(Request request, std::shared_ptr<CaptureClient> client);
  // Stops the devices and forgets the client.
  void stop();
  // Waits for the start and stop calls made before it; then every frame and buffer already being
  // delivered has reached the client. After stop() and drain(), the client hears nothing more.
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

  void liveStart(const Request& request, std::shared_ptr<CaptureClient> client);
  void reannounce(CaptureClient& client);
  void stopLocked();
  std::shared_ptr<CaptureClient> client() const;
  // A device that stopped while it ran: told to the client, on the device's delivery queue.
  void stoppedWhileRunning(CaptureTrack track, const std::string& deviceName, const platform::Error& error);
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
  std::shared_ptr<CaptureClient> client_;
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
