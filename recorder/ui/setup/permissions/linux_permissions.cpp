#include "recorder/ui/setup/permissions/linux_permissions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/capture/pulse/pulse_devices.h"
#include "platform/core/process/child_process.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/files/files.h"
#include "recorder/capture/devices/capture_system.h"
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

// The last answers, on the main loop. Answers from the checking queue reach it through the
// permissions' lifetime: one that arrives after the permissions are gone does nothing.
struct LinuxPermissions::Known {
  Answers answers;
  bool checking = false;
};

Authorization LinuxPermissions::microphoneNow() {
  switch (platform::pulseServerAnswer(kSoundServerWait)) {
    case platform::PulseServerAnswer::answers: return Authorization::authorized;
    case platform::PulseServerAnswer::refused: return Authorization::denied;
    case platform::PulseServerAnswer::absent: return Authorization::notDetermined;
  }
  return Authorization::notDetermined;
}

// The cameras the takes record from (a movie played as camera counts); none is absent, and one
// whose device node refuses us is denied.
Authorization LinuxPermissions::cameraNow() {
  const CaptureSystem& system = CaptureSystem::shared();
  if (system.videoDevices().empty()) return Authorization::absent;
  return system.accessAllowed(CaptureSystem::MediaType::Video) ? Authorization::authorized : Authorization::denied;
}

LinuxPermissions::LinuxPermissions(platform::MainLoop& loop, ScreenAccess& screen)
    : screen_(screen),
      known_(std::make_unique<Known>()),
      queue_(std::make_unique<platform::SerialQueue>("reelhouse.setup-permissions")),
      life_(loop) {
  known_->answers = {screen_.preflight(), microphoneNow(), cameraNow()};
}

LinuxPermissions::~LinuxPermissions() {
  life_.end();
  queue_.reset();  // waits for a check that is running; it uses the screen access
}

void LinuxPermissions::checkInBackground(std::function<void()> then) {
  if (known_->checking && !then) return;
  known_->checking = true;
  auto answered = life_.bindAsync([this, then = std::move(then)](const Answers& answers) {
    known_->checking = false;
    const bool changed = !(answers == known_->answers);
    known_->answers = answers;
    if (then) then();
    if (changed && onChange) onChange();
  });
  queue_->async([&screen = screen_, answered] { answered(Answers{screen.preflight(), microphoneNow(), cameraNow()}); });
}

bool LinuxPermissions::screenPreflight() {
  checkInBackground();
  return known_->answers.screen;
}

bool LinuxPermissions::screenProbed() { return screen_.probed(); }

void LinuxPermissions::registerScreen() { screen_.registerAccess(); }

void LinuxPermissions::probeScreen(std::function<void(bool)> done) {
  queue_->async([&screen = screen_, passed = life_.bindAsync(std::move(done))] { passed(screen.probe()); });
}

Authorization LinuxPermissions::authorization(MediaType type) {
  checkInBackground();
  return type == MediaType::audio ? known_->answers.microphone : known_->answers.camera;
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
