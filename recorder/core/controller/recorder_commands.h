// RecorderCommands: what the control API, the MCP tools and the editor's line protocol ask of the
// recorder, in one place beside the controller: start, stop, pause and resume, the recording
// choices, the devices and the re-alignment of a saved take. Each front-end decodes its own
// arguments (query texts, tool arguments, line-protocol fields) into the values these take, and
// words the answer its own way.
//
//   RecorderCommands commands(controller, {.devices = &captureSystem});
//   auto choices = RecorderCommands::StartChoices{.camera = false}.over(controller.settings());
//   RecorderCommands::StartOutcome started = co_await commands.start(choices);  // rolling, or why not
//
// Waits: `start` and `stop` return once the recorder has got where it was asked to go or cannot,
// up to fixed deadlines on the main loop's clock (a start waits at most 10 s for the last take's
// save, then 12 s; a stop 15 s); `waitForTake` until a take has ended, up to the caller's
// deadline. They wait for the controller to say something — its phase, status, camera warning,
// last take or share link changes — and look again then; a failure ends a start's or a stop's
// wait at once.
// Threading: the main loop, like the controller.
// Errors: nothing is thrown; refusals and failures come back as outcomes with their texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/task.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/core/controller/recorder_controller.h"

namespace recorder {

class CaptureSystem;

class RecorderCommands {
 public:
  using Settings = RecorderController::Settings;

  // The choices a remote start request may change; an unset one keeps the current setting.
  struct StartChoices {
    std::optional<bool> camera, microphone, systemAudio;
    Settings over(Settings current) const;
  };

  struct Environment {
    std::shared_ptr<CaptureSystem> devices;  // cameras and microphones; required (the maker hands them in)
    // Re-aligns a saved take's words and says how it went; default: the take aligner.
    std::function<platform::Task<std::string>(std::string baseName)> align;
  };

  RecorderCommands(RecorderController& controller, Environment environment);

  // How a remote start ended.
  struct StartOutcome {
    enum class Kind {
      rolling,           // the take rolls
      alreadyRecording,  // a take rolled already: it is left alone
      stillSaving,       // the last take was still being saved at the deadline: nothing started
      cameraWarning,     // ready, but the camera could not start: nothing rolls until asked again
      failed,            // the warm-up failed (`failure`)
      notYet,            // none of these by the deadline: the recorder is where its phase says
    };
    Kind kind;
    // What the user reads: "Already recording.", "The last take is still saving.", the camera's
    // warning or the failure's message; empty when rolling or not yet.
    std::string text;
    std::optional<RecorderController::Failure> failure;
  };
  // A remote start (control API, MCP): `wanted` becomes the settings first, whatever the phase.
  // While a take rolls it is left alone. Otherwise waits for the last take's save, starts a screen
  // take and waits until it rolls, the camera warns in `ready`, or the start has failed.
  platform::Task<StartOutcome> start(Settings wanted);
  // The editor's start: the same choices, without a wait (the controller's events report the
  // take). The refusal while a take rolls or is being saved; none when the take is on its way.
  std::optional<std::string> startForEditor(const Settings& wanted);

  // How a remote stop ended; every outcome but `notRecording` finds the recorder idle, unless the
  // save took longer than the deadline (`notYet`).
  struct StopOutcome {
    enum class Kind {
      saved,         // the take is saved (`take`, as the controller has it now)
      notRecording,  // no take rolled
      failed,        // the take could not be saved (`failure`)
      notYet,        // still being saved at the deadline
    };
    Kind kind;
    std::string text;  // "Not recording." or the failure's message; empty otherwise
    std::optional<RecorderController::Finalized> take;
    std::optional<RecorderController::Failure> failure;
  };
  // Stops the rolling take and waits until it is saved or its save has failed.
  platform::Task<StopOutcome> stop();
  // Stops the rolling take without waiting; false when no take rolls.
  bool stopNow();

  // How a wait for a take ended.
  struct TakeWait {
    enum class Kind {
      saved,      // the take is saved (`take`, as the controller has it now)
      cancelled,  // the take was cancelled: nothing was saved
      failed,     // the take's save failed (`text`: why, and where the footage is)
      nothing,    // no take to wait for, or the take had not ended by the deadline
    };
    Kind kind;
    std::optional<RecorderController::Finalized> take;
    std::string text;
  };
  // Waits until the take `baseName` (default: the one rolling or being saved) is saved, cancelled
  // or failed to save and the recorder is idle, at most `seconds`. With no take to wait for, the last
  // saved take is the answer at once.
  platform::Task<TakeWait> waitForTake(std::optional<std::string> baseName, double seconds);

  // Pauses or resumes a rolling take; nothing in any other case.
  void pause(bool paused);

  // The recording choices; saved (and a warming or ready recorder warms up again) when they differ.
  void choose(const Settings& settings);

  // The cameras and microphones as the system lists them now, asked off the main loop.
  struct DeviceListing {
    std::vector<CaptureDevice> cameras, microphones;
    std::optional<std::string> defaultCameraID, defaultMicrophoneID;
  };
  platform::Task<DeviceListing> listDevices() const;
  // The camera and microphone choice: an unset one stays; "" or "default" is the system's default
  // device; any other value must be the id of a listed camera (microphone). The camera is checked
  // first. Nothing changes when one is refused: the refusal ("No camera with id X.").
  std::optional<std::string> chooseDevices(const std::optional<std::string>& camera,
                                           const std::optional<std::string>& microphone, const DeviceListing& listing);

  // A saved take's base name: one file-name stem, not empty, no folder, no control characters.
  static bool isBaseName(const std::string& text);
  // Re-aligns the saved take `baseName` (a base name, see isBaseName) and says how it went.
  platform::Task<std::string> align(std::string baseName);

  // Waits until `condition` holds (true) or `seconds` have passed (false). The condition is
  // asked at once, then each time the controller's phase, status, camera warning, last take or
  // share link changes: it must depend on nothing else.
  platform::Task<bool> waitFor(double seconds, std::function<bool()> condition) const;
  // Idle with a failure of its own: the start a request began has failed.
  bool startFailed() const;

 private:
  RecorderController& controller_;
  Environment environment_;
};

}  // namespace recorder
