#include "recorder/island/island_model.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/files/user_defaults.h"

namespace recorder::island {

using Phase = RecorderController::Phase;

Mode mode(Phase phase, bool autoRoll, bool hasCameraWarning) {
  switch (phase) {
    case Phase::idle: return Mode::done;
    case Phase::warming: return autoRoll ? Mode::starting : Mode::setup;
    case Phase::ready: return autoRoll && !hasCameraWarning ? Mode::starting : Mode::setup;
    case Phase::rolling: return Mode::recording;
    case Phase::finalizing: return Mode::saving;
  }
  return Mode::done;
}

std::string elapsedText(double takeSeconds) {
  const auto s = static_cast<int64_t>(std::max(0.0, takeSeconds + 0.01));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

int litBars(float level) {
  int lit = 0;
  for (int i = 0; i < 4; ++i)
    if (level > 0.25f * float(i)) ++lit;  // NaN compares false everywhere
  return lit;
}

Offset storedOffset(platform::UserDefaults& defaults) {
  const auto value = defaults.value("islandOffset");
  if (!value || !value->is_array() || value->empty()) return {};
  for (const auto& n : *value)
    if (!n.is_number()) return {};
  return {value->front().get<double>(), value->back().get<double>()};
}

void storeOffset(platform::UserDefaults& defaults, platform::Rect area, platform::Rect frame) {
  defaults.set("islandOffset", nlohmann::json::array({area.maxX() - frame.maxX(), frame.minY() - area.minY()}));
}

platform::Point origin(platform::Rect v, Offset offset) {
  double x = v.maxX() - kPanelWidth - offset.dx;
  if (x <= v.minX() - kPanelWidth + 480) x = v.minX() - kPanelWidth + 480;
  if (v.maxX() - kPanelWidth < x) x = v.maxX() - kPanelWidth;
  double y = v.minY() + offset.dy;
  if (y <= v.minY() - 12) y = v.minY() - 12;
  if (v.maxY() - kPanelHeight < y) y = v.maxY() - kPanelHeight;
  return {std::round(x), std::round(y)};  // std::round takes halves away from zero
}

DiscardButton::DiscardButton(platform::Executor& mainLoop, std::function<void()> onChange)
    : mainLoop_(mainLoop), onChange_(std::move(onChange)) {}

bool DiscardButton::click() {
  if (armed_) return true;
  armed_ = true;
  if (onChange_) onChange_();
  // Each arming schedules its own reset; a reset only ever disarms.
  mainLoop_.asyncAfter(std::chrono::seconds(3), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) disarm();
  });
  return false;
}

void DiscardButton::disarm() {
  if (!armed_) return;
  armed_ = false;
  if (onChange_) onChange_();
}

}  // namespace recorder::island
