#include "recorder/core/controller/recorder_commands.h"

#include <algorithm>
#include <chrono>

#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_system.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/services/transcription/files/take_aligner.h"

namespace recorder {

using Phase = RecorderController::Phase;

namespace {
constexpr const char* kAlreadyRecording = "Already recording.";
constexpr const char* kStillSaving = "The last take is still saving.";
constexpr const char* kNotRecording = "Not recording.";

platform::Task<std::string> alignSavedTake(std::string baseName) {
  co_return co_await TakeAligner::align(std::move(baseName));
}
}  // namespace

RecorderCommands::Settings RecorderCommands::StartChoices::over(Settings current) const {
  if (camera) current.camera = *camera;
  if (microphone) current.microphone = *microphone;
  if (systemAudio) current.systemAudio = *systemAudio;
  return current;
}

RecorderCommands::RecorderCommands(RecorderController& controller, Environment environment)
    : controller_(controller), environment_(std::move(environment)) {
  if (!environment_.clock) environment_.clock = &platform::MonotonicClock::shared();
  if (!environment_.align) environment_.align = alignSavedTake;
}

platform::Task<bool> RecorderCommands::waitFor(double seconds, std::function<bool()> condition) const {
  const platform::Clock& clock = *environment_.clock;
  const int64_t deadline = clock.nowNanoseconds() + int64_t(seconds * 1e9);
  while (clock.nowNanoseconds() < deadline) {
    if (condition()) co_return true;
    co_await platform::sleepFor(std::chrono::milliseconds(25));
  }
  co_return false;
}

bool RecorderCommands::startFailed() const {
  // A start clears the last take's "Saved" or failure before it warms up, so any text on an idle
  // recorder is this start's failure.
  return controller_.phase() == Phase::idle && controller_.status().has_value();
}

platform::Task<std::optional<std::string>> RecorderCommands::start(Settings wanted) {
  choose(wanted);
  if (controller_.phase() == Phase::rolling) co_return kAlreadyRecording;
  std::function<bool()> saved = [this] { return controller_.phase() == Phase::idle; };
  if (controller_.phase() == Phase::finalizing) co_await waitFor(10, saved);
  controller_.recordRemotely();
  std::function<bool()> startedOrFailed = [this] {
    const Phase phase = controller_.phase();
    return phase == Phase::rolling || (phase == Phase::ready && controller_.cameraWarning()) || startFailed();
  };
  co_await waitFor(12, startedOrFailed);
  co_return std::nullopt;
}

std::optional<std::string> RecorderCommands::startForEditor(const Settings& wanted) {
  const Phase before = controller_.phase();
  controller_.startFromRPC(wanted);
  if (before == Phase::rolling) return kAlreadyRecording;
  if (before == Phase::finalizing) return kStillSaving;
  return std::nullopt;
}

bool RecorderCommands::stopNow() {
  if (controller_.phase() != Phase::rolling) return false;
  controller_.stop();
  return true;
}

platform::Task<std::optional<std::string>> RecorderCommands::stop() {
  auto baseOf = [](const std::optional<RecorderController::Finalized>& take) {
    return take ? std::optional<std::string>(take->baseName) : std::nullopt;
  };
  const auto before = baseOf(controller_.lastTake());
  if (!stopNow()) co_return kNotRecording;
  std::function<bool()> savedOrFailed = [&] {
    return controller_.phase() == Phase::idle &&
           (baseOf(controller_.lastTake()) != before || controller_.saveFailure());
  };
  co_await waitFor(15, savedOrFailed);
  co_return std::nullopt;
}

void RecorderCommands::pause(bool paused) {
  if (controller_.phase() == Phase::rolling && controller_.paused() != paused) controller_.togglePause();
}

void RecorderCommands::choose(const Settings& settings) {
  if (!(settings == controller_.settings())) controller_.setSettings(settings);
}

platform::Task<RecorderCommands::DeviceListing> RecorderCommands::listDevices() const {
  // The device servers may take their time: asked off the main loop. The question holds the
  // system, which may outlive whoever asked.
  // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
  auto ask = [system = environment_.devices] {
    DeviceListing asked{CameraMicSource::cameras(*system), CameraMicSource::microphones(*system), std::nullopt,
                        system->defaultAudioDeviceID()};
    if (auto camera = CameraMicSource::defaultCamera(*system)) asked.defaultCameraID = camera->uniqueID;
    return asked;
  };
  DeviceListing listing = co_await askSystem(std::move(ask));
  co_return listing;
}

std::optional<std::string> RecorderCommands::chooseDevices(const std::optional<std::string>& camera,
                                                           const std::optional<std::string>& microphone,
                                                           const DeviceListing& listing) {
  auto settings = controller_.settings();
  struct Choice {
    const std::optional<std::string>& value;
    std::optional<std::string> Settings::*field;
    const std::vector<CaptureDevice>& known;
    const char* noun;
  };
  // A camera id must name a camera and a microphone id a microphone.
  const Choice choices[] = {
      {camera, &Settings::cameraID, listing.cameras, "camera"},
      {microphone, &Settings::microphoneID, listing.microphones, "microphone"},
  };
  for (const auto& choice : choices) {
    if (!choice.value) continue;
    const std::string& id = *choice.value;
    if (id.empty() || id == "default") {
      settings.*choice.field = std::nullopt;
      continue;
    }
    if (std::none_of(choice.known.begin(), choice.known.end(),
                     [&](const CaptureDevice& d) { return d.uniqueID == id; }))
      return std::string("No ") + choice.noun + " with id " + id + ".";
    settings.*choice.field = id;
  }
  choose(settings);
  return std::nullopt;
}

bool RecorderCommands::isBaseName(const std::string& text) {
  return !text.empty() &&
         std::none_of(text.begin(), text.end(), [](char c) { return c == '/' || (c >= 0 && c < 0x20) || c == 0x7f; });
}

platform::Task<std::string> RecorderCommands::align(std::string baseName) {
  std::string result = co_await environment_.align(std::move(baseName));
  co_return result;
}

}  // namespace recorder
