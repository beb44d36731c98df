// RecorderPhase: what a view of the recorder shows and asks for, without the controller and its
// sources: the phase and its notes, the take's elapsed time, the microphone level, the camera's
// latest frame, the recording choices, and the record, pause, discard and close controls.
// `RecorderController` implements it; the island reads the recorder only through it.
//
// Threading: the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/time/wall_clock.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/core/take/frame_aspect.h"

namespace platform {
class UserDefaults;
}

namespace recorder {

class RecorderPhase {
 public:
  enum class Phase { idle, warming, ready, rolling, finalizing };

  // The recording choices, stored as JSON under the user-defaults key "recorderSettings".
  struct Settings {
    bool camera = true;
    bool microphone = true;
    bool systemAudio = false;
    std::optional<uint32_t> displayID;    // none: the display under the pointer
    std::optional<std::string> cameraID;  // none: the camera source's default
    std::optional<std::string> microphoneID;
    std::optional<FrameAspect> studioAspect;
    std::optional<bool> hideOtherApps;

    friend bool operator==(const Settings&, const Settings&) = default;

    // Compact JSON with the three required keys and each optional key that is set.
    std::string encode() const;
    // Nothing when a required key is missing, a value has another type or the aspect is unknown.
    static std::optional<Settings> decode(const std::string& json);
    // The stored record, or the defaults when it is missing or unreadable; the camera is on by
    // default only on a computer that has one (without, the first take records without it).
    static Settings load(platform::UserDefaults& defaults, bool cameraPresent = true);
    // Stores the record; a failed write keeps the old one.
    void save(platform::UserDefaults& defaults) const;
  };

  // What the recorder says once a take or a warm-up has ended, until the next begins: the take
  // is saved ("Saved", "Saved · link copied"), or why it or the warm-up failed.
  struct Status {
    enum class Kind { saved, failed };
    Kind kind;
    std::string text;
    bool linkCopied = false;  // the take's share link is on the clipboard
    friend bool operator==(const Status&, const Status&) = default;
  };

  virtual ~RecorderPhase() = default;

  virtual Phase phase() const = 0;
  virtual bool autoRoll() const = 0;
  virtual bool paused() const = 0;
  virtual std::optional<Status> status() const = 0;
  virtual std::optional<std::string> cameraWarning() const = 0;
  virtual std::optional<std::string> startingNote() const = 0;
  // Elapsed take time at `date` without the pauses; 0 before the roll and after the take.
  virtual double takeSeconds(platform::WallTime date) const = 0;
  // The microphone meter (0…1).
  virtual float micLevel() const = 0;
  // The camera's latest frame; none while it delivers nothing.
  virtual std::optional<platform::SampleBuffer> latestCamera() const = 0;

  // Writing runs the observers: a change is saved and re-warms a warming or ready recorder.
  virtual Settings settings() const = 0;
  virtual void setSettings(const Settings& settings) = 0;
  // The window or area a screen take records, by name and size ("Area 400 × 300", "XTerm window
  // · 484 × 316"); none while it records a whole display.
  virtual std::optional<std::string> recordAreaTitle() const = 0;
  // Records the whole display `displayID` (none: the one under the pointer) from now on, the
  // window or area given up; a warming or ready recorder warms again once.
  virtual void chooseDisplay(std::optional<uint32_t> displayID) = 0;

  virtual void recordButton() = 0;
  virtual void togglePause() = 0;
  virtual void cancel() = 0;
  virtual void dismiss() = 0;
};

std::string_view rawValue(RecorderPhase::Phase phase);

}  // namespace recorder
