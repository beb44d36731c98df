#include "recorder/core/controller/recorder_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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
  if (!environment_.align) environment_.align = alignSavedTake;
}

platform::Task<bool> RecorderCommands::waitFor(double seconds, std::function<bool()> condition) const {
  if (condition()) co_return true;
  platform::Executor& executor = co_await platform::currentExecutor();
  // Settled once: by the first change after which the condition holds, or by the deadline.
  auto held = std::make_shared<platform::detail::SharedState<bool>>();
  auto askAgain = [held, &condition](const auto&) {
    if (!held->isDone() && condition()) held->fulfil(true);
  };
  RecorderController::Published& published = controller_.published();
  const platform::Subscription watching[] = {
      published.phase.subscribe(executor, askAgain), published.status.subscribe(executor, askAgain),
      published.cameraWarning.subscribe(executor, askAgain), published.lastTake.subscribe(executor, askAgain),
      published.lastShareURL.subscribe(executor, askAgain)};
  const platform::QueueTimer deadline = executor.scheduleTimer(
      std::chrono::nanoseconds(std::llround(std::max(seconds, 0.0) * 1e9)), [held] { held->fulfil(false); });
  // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
  platform::Task<bool> settled = platform::TaskHandle<bool>(held).value();
  const bool holds = co_await std::move(settled);
  co_return holds;
}

bool RecorderCommands::startFailed() const {
  // A start clears the last take's "Saved" or failure before it warms up, so a failure on an idle
  // recorder is this start's.
  const auto status = controller_.status();
  return controller_.phase() == Phase::idle && status && status->kind == RecorderController::Status::Kind::failed;
}

platform::Task<RecorderCommands::StartOutcome> RecorderCommands::start(Settings wanted) {
  using Kind = StartOutcome::Kind;
  choose(wanted);
  if (controller_.phase() == Phase::rolling) co_return StartOutcome{Kind::alreadyRecording, kAlreadyRecording};
  std::function<bool()> saved = [this] { return controller_.phase() != Phase::finalizing; };
  if (!co_await waitFor(10, saved)) co_return StartOutcome{Kind::stillSaving, kStillSaving};
  // What fails from here on is this start's.
  std::optional<RecorderController::Failure> failure;
  const platform::Subscription failures =
      controller_.events().failed.subscribe([&failure](const RecorderController::Failure& f) { failure = f; });
  controller_.recordRemotely();
  std::function<bool()> startedOrFailed = [this] {
    const Phase phase = controller_.phase();
    return phase == Phase::rolling || (phase == Phase::ready && controller_.cameraWarning()) || startFailed();
  };
  co_await waitFor(12, startedOrFailed);
  if (startFailed() && failure) co_return StartOutcome{Kind::failed, failure->message, failure};
  switch (controller_.phase()) {
    case Phase::rolling: co_return StartOutcome{Kind::rolling};
    case Phase::ready:
      if (auto warning = controller_.cameraWarning()) co_return StartOutcome{Kind::cameraWarning, *warning};
      break;
    default: break;
  }
  co_return StartOutcome{Kind::notYet};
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

platform::Task<RecorderCommands::StopOutcome> RecorderCommands::stop() {
  using Kind = StopOutcome::Kind;
  const std::optional<std::string> stopping = controller_.currentBaseName();
  // The take's end, as the controller reports it.
  std::optional<RecorderController::Finalized> saved;
  std::optional<RecorderController::Failure> failure;
  const platform::Subscription savedWatch =
      controller_.events().finalized.subscribe([&](const RecorderController::Finalized& take) {
        if (take.baseName == stopping) saved = take;
      });
  const platform::Subscription failureWatch =
      controller_.events().failed.subscribe([&failure](const RecorderController::Failure& f) {
        if (f.kind == RecorderController::Failure::Kind::saveFailed) failure = f;
      });
  if (!stopNow()) co_return StopOutcome{Kind::notRecording, kNotRecording};
  std::function<bool()> savedOrFailed = [&] { return controller_.phase() == Phase::idle && (saved || failure); };
  if (!co_await waitFor(15, savedOrFailed)) co_return StopOutcome{Kind::notYet};
  if (failure) co_return StopOutcome{Kind::failed, failure->message, std::nullopt, failure};
  // The take as the controller has it now: a transcript that will not come has said why by now.
  auto last = controller_.lastTake();
  co_return StopOutcome{Kind::saved, "", last && last->baseName == saved->baseName ? last : saved};
}

platform::Task<RecorderCommands::TakeWait> RecorderCommands::waitForTake(std::optional<std::string> baseName,
                                                                         double seconds) {
  using Kind = TakeWait::Kind;
  const std::optional<std::string> target = baseName ? baseName : controller_.currentBaseName();
  if (!target) {
    auto last = controller_.lastTake();
    co_return last ? TakeWait{Kind::saved, last} : TakeWait{Kind::nothing};
  }
  // The take under way ends when the recorder is idle without it: saved, cancelled, or its save
  // failed. The cancelled take is not watched: a cancel names it before the phase turns idle, which is.
  const bool underWay = controller_.currentBaseName() == target;
  auto isLast = [this, &target] {
    auto last = controller_.lastTake();
    return last && last->baseName == *target;
  };
  std::function<bool()> ended = [this, &target, underWay, isLast] {
    if (controller_.phase() != Phase::idle) return false;
    return isLast() || controller_.cancelledTake() == *target || (underWay && controller_.currentBaseName() != target);
  };
  const bool inTime = co_await waitFor(seconds, ended);
  if (!inTime && !ended()) co_return TakeWait{Kind::nothing};
  if (controller_.cancelledTake() == *target) co_return TakeWait{Kind::cancelled};
  if (isLast()) co_return TakeWait{Kind::saved, controller_.lastTake()};
  if (underWay)
    co_return TakeWait{Kind::failed, std::nullopt, controller_.saveFailure().value_or("The take was not saved.")};
  co_return TakeWait{Kind::nothing};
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
