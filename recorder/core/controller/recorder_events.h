// RecorderEvents: what the recorder's controller tells its owners as it happens — the island to
// show or hide, screen access to ask for, a take that rolled, was saved, got its transcript or
// goes to the editor, and a failure of a kind the owners can tell apart. Any number of owners
// listen (the menu bar, the line protocol, the remote commands, tests); each holds its
// `Subscription`, and hears nothing more once that is gone.
//
//   platform::Subscription saved = controller.events().finalized.subscribe(
//       [](const RecorderEvents::Finalized& take) { ... });
//
// Threading: the controller sends every event on the main loop; listeners subscribe there and
// hear each event at once (see platform::Listeners).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/concurrency/observable.h"

namespace recorder {

struct RecorderEvents {
  // A saved take.
  struct Finalized {
    std::string baseName;
    std::filesystem::path dir;
    std::filesystem::path screen;
    std::optional<std::filesystem::path> webcam;
    std::filesystem::path cursor;
    std::filesystem::path sync;
    std::optional<std::filesystem::path> transcript;
    double durationMs = 0;
    // Why the take has no transcript file, when it never will: "no transcript: …".
    std::optional<std::string> noTranscript;
    friend bool operator==(const Finalized&, const Finalized&) = default;
  };

  // Why a warm-up ended without a take, or a take stopped or was not saved.
  struct Failure {
    enum class Kind {
      noScreenAccess,      // screen capture is not allowed yet (setup asks for it)
      noDisplay,           // the display cannot be opened
      screenStopped,       // the screen stream stopped on its own
      sourcesDidNotStart,  // neither the camera nor the microphone started
      takeNotOpened,       // the take's files or encoders could not be opened
      writeFailed,         // a movie could not be written (a full disk): the rolling take stopped
      saveFailed,          // the stopped take could not be saved
    };
    Kind kind;
    std::string message;  // what the user reads (the controller's status)
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  platform::Listeners<void(uint32_t displayID)> show;  // a screen warm-up began on the display
  platform::Listeners<void()> hide;                    // the island may go
  platform::Listeners<void()> needsScreenPermission;   // setup should ask for screen access
  platform::Listeners<void(const std::string& baseName, const std::filesystem::path& dir)> rolled;
  // The take is saved; its sidecars are beside it by now.
  platform::Listeners<void(const Finalized&)> finalized;
  // A saved take for the editor (not in line-protocol mode, where the editor asked for it).
  platform::Listeners<void(const std::filesystem::path& screenMovie)> openInEditor;
  platform::Listeners<void(const std::string& baseName, const std::filesystem::path& transcript)> transcribed;
  platform::Listeners<void(const Failure&)> failed;
};

}  // namespace recorder
