// MovieCaptureSystem: a movie file standing in for the camera and the microphone. It offers one
// camera ("Self-test video") and one microphone; started inputs receive the movie's video frames
// and audio buffers re-timed onto the host clock, paced in real time and looped without end, on
// the queue each input was started with. Camera and microphone share one player, so their
// buffers stay on one timeline; the player starts with the first input and ends with the last.
// Devices and buffers of a movie stay out of the capture report.
//
//   recorder::MovieCaptureSystem movie("/path/selftest.mov");
//   recorder::CameraMicSource av(movie);
//
// Threading: like CaptureSystem. The player runs on a thread of its own and hands each buffer
// over synchronously on its input's queue; once an input's stop() returns, no buffer of it is
// handed on. The system must outlive its inputs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/time/clock.h"
#include "recorder/capture/devices/capture_system.h"
#include "recorder/capture/devices/fake_movie.h"

namespace recorder {

class MovieCaptureSystem final : public CaptureSystem {
 public:
  // The movie named by ORVANTA_FAKE_CAMERA when it is set and not empty.
  static std::optional<std::filesystem::path> fromEnvironment();

  explicit MovieCaptureSystem(std::filesystem::path movie, FakeMovieOpener openMovie = movieFileOpener(),
                              const platform::Clock& clock = platform::MonotonicClock::shared());
  ~MovieCaptureSystem() override;
  MovieCaptureSystem(const MovieCaptureSystem&) = delete;
  MovieCaptureSystem& operator=(const MovieCaptureSystem&) = delete;

  std::vector<CaptureDevice> videoDevices() const override;
  std::vector<CaptureDevice> audioDevices() const override;
  std::optional<std::string> systemPreferredCameraID() const override;
  std::optional<std::string> defaultAudioDeviceID() const override;
  bool accessAllowed(MediaType) const override { return true; }
  std::optional<DeviceLatency> audioLatency(const std::string&) const override { return std::nullopt; }
  // A movie that plays does not fail: the error handlers are never called.
  std::unique_ptr<CaptureInput> startCamera(const CaptureDevice& device, platform::SerialQueue& queue,
                                            BufferHandler onFrame, ErrorHandler onError) override;
  std::unique_ptr<CaptureInput> startMicrophone(const CaptureDevice& device, const platform::AudioFormat& format,
                                                platform::SerialQueue& queue, BufferHandler onBuffer,
                                                ErrorHandler onError) override;
  std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) override;
  bool describesCapture() const override { return false; }

  // The camera's name, as the warm-up shows it.
  static constexpr const char* kCameraName = "Self-test video";

 private:
  class Input;
  enum class Kind { Video, Audio };
  struct Output {
    platform::SerialQueue* queue = nullptr;
    BufferHandler handler;
    uint64_t id = 0;
  };

  std::unique_ptr<CaptureInput> attach(Kind kind, platform::SerialQueue& queue, BufferHandler handler);
  void detach(Kind kind, uint64_t id);
  std::optional<Output>& output(Kind kind) { return kind == Kind::Video ? video_ : audio_; }
  int& inFlight(Kind kind) { return inFlight_[kind == Kind::Video ? 0 : 1]; }
  void play(uint64_t run);
  bool runIsCurrent(uint64_t run);
  void sleepWithinRun(int64_t nanoseconds, uint64_t run);
  // Hands `sample` to the input of its kind, if one is attached; false once the run has ended.
  bool deliver(Kind kind, uint64_t run, const platform::SampleBuffer& sample);

  const std::filesystem::path movie_;
  const FakeMovieOpener openMovie_;
  const platform::Clock& clock_;

  std::mutex mutex_;
  std::condition_variable changed_;  // run_ or inFlight_ changed
  std::optional<Output> video_;
  std::optional<Output> audio_;
  uint64_t nextID_ = 0;
  uint64_t run_ = 0;      // the current player's run; every end of a player increments it
  int inFlight_[2] = {};  // deliveries under way on the video and the audio input's queue
  std::thread player_;
  // A player that stopped its own last input (it cannot join itself); joined by the next start
  // of a player or by the destructor.
  std::thread retired_;
};

}  // namespace recorder
