#include "recorder/capture/screen/screen_access.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/error.h"
#include "platform/core/geometry.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

ScreenAccess::RequestedFlag ScreenAccess::RequestedFlag::userDefaults() {
  static const std::string key = "setupScreenRequested";
  return {[] { return platform::UserDefaults::standard().boolValue(key); },
          [] { platform::UserDefaults::standard().set(key, true); }};
}

ScreenAccess::ScreenAccess(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

bool ScreenAccess::preflight() { return dependencies_.backend->preflight(); }

std::function<bool()> ScreenAccess::preflightQuestion() const {
  return [backend = dependencies_.backend] { return backend->preflight(); };
}

std::function<std::optional<std::string>()> ScreenAccess::unopenableDisplayQuestion() const {
  return [backend = dependencies_.backend] { return backend->unopenableDisplay(); };
}

void ScreenAccess::registerAccess() {
  const bool granted = preflight();
  dependencies_.screenRequested.set();
  trace(std::string("screen: registered with Screen Recording (granted now: ") + (granted ? "true" : "false") + ")");
}

bool ScreenAccess::probe() {
  if (probed_) return true;
  if (!dependencies_.screenRequested.read()) return false;
  if (probing_.exchange(true)) return false;

  // The query is background work of its own so that a display server that never answers costs
  // the caller the time-out and no more; it keeps what it uses alive until it ends.
  struct Race {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
  };
  auto race = std::make_shared<Race>();
  platform::BackgroundWork::shared().run("screen-probe", [race, backend = dependencies_.backend] {
    bool ok = false;
    try {
      ok = backend->preflight();
    } catch (const std::exception&) {
    }
    std::lock_guard lock(race->mutex);
    race->answer = ok;
    race->answered.notify_all();
  });

  bool result = false;
  {
    std::unique_lock lock(race->mutex);
    race->answered.wait_for(lock, dependencies_.timeout, [&] { return race->answer.has_value(); });
    result = race->answer.value_or(false);
  }
  if (result) {
    probed_ = true;
    trace(std::string("screen: probe passed (preflight says ") + (preflight() ? "true" : "false") + ")");
  }
  probing_ = false;
  return result;
}

std::optional<ScreenshotCapture::Shot> ScreenshotCapture::display(uint32_t displayID, double scale,
                                                                  ScreenCaptureBackend& backend) {
  try {
    const ShareableContent content = backend.shareableContent(/*onScreenWindowsOnly=*/true);
    if (content.displays.empty()) return std::nullopt;
    const platform::DisplayInfo* chosen = &content.displays.front();
    for (const auto& d : content.displays)
      if (d.id == displayID) chosen = &d;
    // X11 screens are at most 32767 pixels wide and high; a scale that leaves no picture or asks
    // for more is refused before anything is allocated.
    const int64_t width = platform::wholePixels(chosen->bounds.width * scale);
    const int64_t height = platform::wholePixels(chosen->bounds.height * scale);
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
      throw platform::Error(platform::ScreenshotCode::unusableScale,
                            "The scale " + std::to_string(scale) + " gives no usable picture");
    return Shot{backend.captureImage(*chosen, static_cast<int>(width), static_cast<int>(height)), scale};
  } catch (const std::exception& e) {
    trace(std::string("screenshot: screen capture failed: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace recorder
