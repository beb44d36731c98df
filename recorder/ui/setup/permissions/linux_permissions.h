// LinuxPermissions: the setup's permissions on Linux truths. The screen is usable when the display
// is reachable and a grab works (`ScreenAccess`); the microphone when the sound server answers
// (refused: denied; none: not determined); the camera when a video device node opens (EACCES on
// every node: denied; no node: not determined). The settings pages open in the desktop's settings
// application.
//
// The checks may wait on a server, so after the first one (made when the object is built, so the
// launch decision sees current answers) they run on a queue of their own: a status read returns
// the last answer at once and starts a new check when none is running; a check that sees a change
// calls `onChange` on the main loop.
//
// Threading: built and used on the main loop; answers arrive there.
#pragma once

#include <memory>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/serial_queue.h"
#include "recorder/ui/setup/permissions/permissions.h"

namespace recorder {

class ScreenAccess;

class LinuxPermissions final : public Permissions {
 public:
  LinuxPermissions(platform::MainLoop& loop, ScreenAccess& screen);
  ~LinuxPermissions() override;

  bool screenPreflight() override;
  bool screenProbed() override;
  void registerScreen() override;
  void probeScreen(std::function<void(bool)> done) override;
  Authorization authorization(MediaType type) override;
  void requestAccess(MediaType type, std::function<void()> answered) override;
  void openSettings(const std::string& anchor) override;

  // The answers of one check, made on the calling thread.
  static Authorization microphoneNow();
  static Authorization cameraNow();

 private:
  struct Answers;
  struct Known;
  void checkInBackground(std::function<void()> then = {});

  ScreenAccess& screen_;
  std::unique_ptr<Known> known_;
  std::unique_ptr<platform::SerialQueue> queue_;  // the checks; they use `screen_`
  platform::Lifetime life_;                       // on the main loop; ended first thing in the destructor
};

}  // namespace recorder
