// CameraMicSource: the camera and microphone of a take. It chooses the devices (the owner's ids
// or the defaults), tells the owner in words why a wanted camera cannot be used, announces once
// per configuration that each is live, meters the microphone, keeps the ages of buffers on
// arrival for the capture report, and hands every frame and buffer on with host-clock times.
// When `fakeSource` is set it plays that movie instead of using devices.
//
//   auto av = recorder::CameraMicSource::create();
//   av->setOnCameraFrame([](const platform::SampleBuffer& f) { ... });
//   av->start(std::nullopt, true, std::nullopt, true, std::nullopt);
//
// Threading: public methods may be called from any thread (the owner's); start and stop run on
// "reelhouse.av-session". Camera frames arrive on "reelhouse.camera", microphone buffers and levels
// on "reelhouse.mic"; re-announced live callbacks and onCameraUnavailable on "reelhouse.av-session".
// Callbacks may be replaced at any time. drain() must not be called on a delivery queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/geometry.h"
#include "platform/core/serial_queue.h"
#include "platform/media/sample_buffer.h"
#include "recorder/capture/capture_device.h"
#include "recorder/capture/capture_report.h"
#include "recorder/capture/capture_system.h"
#include "recorder/capture/fake_movie.h"

namespace recorder {

class CameraMicSource : public std::enable_shared_from_this<CameraMicSource> {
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

  using FrameCallback = std::function<void(const platform::SampleBuffer&)>;
  using Signal = std::function<void()>;
  using ReasonCallback = std::function<void(const std::string&)>;
  using LevelCallback = std::function<void(float)>;

  // The movie played instead of the devices; set once at start-up, before any start.
  static std::optional<std::filesystem::path> fakeSource;
  // The movie named by ORVANTA_FAKE_CAMERA when it is set and not empty.
  static std::optional<std::filesystem::path> fakeSourceFromEnvironment();

  static std::shared_ptr<CameraMicSource> create(CaptureSystem& system = CaptureSystem::shared(),
                                                 FakeMovieOpener openMovie = movieFileOpener(),
                                                 const platform::Clock& clock = platform::MonotonicClock::shared());
  ~CameraMicSource();

  // Device lists and the default camera, as discovery reports them now.
  static std::vector<CaptureDevice> cameras(const CaptureSystem& system = CaptureSystem::shared());
  static std::vector<CaptureDevice> microphones(const CaptureSystem& system = CaptureSystem::shared());
  static std::optional<CaptureDevice> defaultCamera(const CaptureSystem& system = CaptureSystem::shared());

  // Returns at once; the work runs on the session queue. Ids are device unique ids, or none for
  // the default device; `shape` (the studio shape's width-to-height ratio) only keys the
  // configuration.
  void start(std::optional<std::string> cameraID, bool wantCamera, std::optional<std::string> micID, bool wantMic,
             std::optional<double> shape);
  void stop();
  // Every frame and buffer already being delivered has reached the callbacks when it returns.
  void drain();
  CaptureReport captureReport() const;

  void setOnCameraFrame(FrameCallback callback);
  void setOnMicAudio(FrameCallback callback);
  void setOnCameraLive(Signal callback);
  void setOnCameraUnavailable(ReasonCallback callback);
  void setOnMicLive(Signal callback);
  void setOnMicLevel(LevelCallback callback);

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

 private:
  struct Callbacks {
    FrameCallback onCameraFrame;
    FrameCallback onMicAudio;
    Signal onCameraLive;
    ReasonCallback onCameraUnavailable;
    Signal onMicLive;
    LevelCallback onMicLevel;
  };
  enum class Output { Video, Audio };

  CameraMicSource(CaptureSystem& system, FakeMovieOpener openMovie, const platform::Clock& clock);
  Callbacks callbacks() const;
  void liveStart(const std::optional<std::string>& cameraID, bool wantCamera, const std::optional<std::string>& micID,
                 bool wantMic, std::optional<double> shape);
  void reannounce();
  void stopLocked();
  bool ensureAccess(CaptureSystem::MediaType type);
  void captureOutput(Output output, const platform::SampleBuffer& buffer);
  void deliverVideo(const platform::SampleBuffer& frame);
  void deliverAudio(const platform::SampleBuffer& buffer);
  // The movie player (fake_player.cpp).
  void startFake(const std::filesystem::path& url, bool wantCamera, bool wantMic);
  void playFake(const std::filesystem::path& url, int64_t run, bool video, bool audio);
  bool runIsCurrent(int64_t run) const;
  // Sleeps up to `nanoseconds`, less when the run ends meanwhile.
  void sleepWithinRun(int64_t nanoseconds, int64_t run);
  void reapPlayers(bool all);

  CaptureSystem& system_;
  FakeMovieOpener openMovie_;
  const platform::Clock& clock_;
  platform::SerialQueue videoQueue_;
  platform::SerialQueue audioQueue_;
  platform::SerialQueue sessionQueue_;

  mutable std::mutex callbacksMutex_;
  Callbacks callbacks_;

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
  int64_t fakeRun_ = 0;
  Ages cameraAges_;
  Ages micAges_;
  std::optional<CaptureDevice> cameraDevice_;
  std::optional<CaptureDevice> micDevice_;
  std::optional<CaptureInput::ActiveFormat> cameraFormat_;
  std::condition_variable runChanged_;  // signalled with lock_ when fakeRun_ changes

  struct Player {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex playersMutex_;
  std::vector<Player> players_;
};

}  // namespace recorder
