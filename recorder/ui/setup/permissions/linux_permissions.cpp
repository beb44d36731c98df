#include "recorder/ui/setup/permissions/linux_permissions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/capture/pulse/pulse_devices.h"
#include "platform/capture/v4l2/v4l2_devices.h"
#include "platform/core/process/child_process.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/files/files.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/permissions/settings_application.h"

namespace recorder {

namespace {

constexpr std::chrono::milliseconds kSoundServerWait{1000};

}  // namespace

struct LinuxPermissions::Answers {
  bool screen = false;
  Authorization microphone = Authorization::notDetermined;
  Authorization camera = Authorization::notDetermined;
  bool operator==(const Answers&) const = default;
};

// What the main loop and the checking queue share. An answer posted to the loop holds it, so one
// that arrives after the permissions are gone finds `alive` false and does nothing.
struct LinuxPermissions::Shared {
  Answers answers;        // main loop only
  bool checking = false;  // main loop only
  bool alive = true;      // main loop only
};

Authorization LinuxPermissions::microphoneNow() {
  switch (platform::pulseServerAnswer(kSoundServerWait)) {
    case platform::PulseServerAnswer::answers: return Authorization::authorized;
    case platform::PulseServerAnswer::refused: return Authorization::denied;
    case platform::PulseServerAnswer::absent: return Authorization::notDetermined;
  }
  return Authorization::notDetermined;
}

Authorization LinuxPermissions::cameraNow() {
  const auto cameras = platform::V4l2Devices::list();
  if (cameras.empty()) return Authorization::absent;
  for (const auto& camera : cameras)
    if (!camera.accessDenied) return Authorization::authorized;
  return Authorization::denied;
}

LinuxPermissions::LinuxPermissions(platform::MainLoop& loop, ScreenAccess& screen)
    : loop_(loop),
      screen_(screen),
      shared_(std::make_shared<Shared>()),
      queue_(std::make_unique<platform::SerialQueue>("reelhouse.setup-permissions")) {
  shared_->answers = {screen_.preflight(), microphoneNow(), cameraNow()};
}

LinuxPermissions::~LinuxPermissions() {
  shared_->alive = false;
  queue_.reset();  // waits for a check that is running; it uses the screen access
}

void LinuxPermissions::checkInBackground(std::function<void()> then) {
  if (shared_->checking && !then) return;
  shared_->checking = true;
  queue_->async([this, shared = shared_, &loop = loop_, &screen = screen_, then = std::move(then)] {
    const Answers answers{screen.preflight(), microphoneNow(), cameraNow()};
    loop.async([this, shared, answers, then] {
      shared->checking = false;
      if (!shared->alive) return;  // `this` is gone
      const bool changed = !(answers == shared->answers);
      shared->answers = answers;
      if (then) then();
      if (changed && onChange) onChange();
    });
  });
}

bool LinuxPermissions::screenPreflight() {
  checkInBackground();
  return shared_->answers.screen;
}

bool LinuxPermissions::screenProbed() { return screen_.probed(); }

void LinuxPermissions::registerScreen() { screen_.registerAccess(); }

void LinuxPermissions::probeScreen(std::function<void(bool)> done) {
  queue_->async([shared = shared_, &loop = loop_, &screen = screen_, done = std::move(done)] {
    const bool passed = screen.probe();
    loop.async([shared, passed, done] {
      if (shared->alive) done(passed);
    });
  });
}

Authorization LinuxPermissions::authorization(MediaType type) {
  checkInBackground();
  return type == MediaType::audio ? shared_->answers.microphone : shared_->answers.camera;
}

void LinuxPermissions::requestAccess(MediaType, std::function<void()> answered) {
  // No prompt exists: asking is checking again.
  checkInBackground(std::move(answered));
}

void LinuxPermissions::openSettings(const std::string& anchor) {
  const auto command = SettingsApplication::command(anchor);
  if (!command) return;
  const auto program = platform::findInPath(command->front());
  if (!program) {
    trace("settings: " + command->front() + " is not installed; cannot open " + anchor);
    return;
  }
  try {
    platform::ChildProcess::spawn(*program, std::vector<std::string>(command->begin() + 1, command->end()), {});
  } catch (const std::exception& e) {
    trace("settings: cannot open " + anchor + ": " + e.what());
  }
}

}  // namespace recorder
