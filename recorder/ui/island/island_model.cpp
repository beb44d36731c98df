#include "recorder/ui/island/island_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/files/user_defaults.h"

namespace recorder::island {

using Phase = RecorderPhase::Phase;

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

std::vector<MenuRow> deviceRows(const std::vector<CaptureDevice>& devices, const std::optional<std::string>& saved,
                                const std::optional<std::string>& systemDefault) {
  const auto current = saved ? saved : systemDefault;
  std::vector<MenuRow> rows;
  for (const auto& d : devices) rows.push_back({d.localizedName, current && *current == d.uniqueID});
  if (rows.empty()) rows.push_back({kNoneConnected, false, false});
  return rows;
}

std::vector<MenuRow> displayRows(const std::vector<ScreenChoice>& screens, std::optional<uint32_t> chosen,
                                 const std::optional<std::string>& areaTitle) {
  std::vector<MenuRow> rows;
  if (areaTitle) rows.push_back({*areaTitle, true});
  rows.push_back({kUnderPointer, !areaTitle && !chosen});
  for (const auto& s : screens) rows.push_back({s.name, !areaTitle && chosen && *chosen == s.displayID});
  return rows;
}

DisplayChoice displayChoice(const std::vector<ScreenChoice>& screens, size_t row, bool areaShown) {
  if (areaShown) {
    if (row == 0) return {};
    --row;
  }
  if (row == 0) return {true, std::nullopt};
  if (row - 1 >= screens.size()) return {};
  return {true, screens[row - 1].displayID};
}

Spring::Spring(double response, double damping, double value)
    : omega_(2 * M_PI / response), zeta_(damping), from_(value), to_(value) {}

void Spring::setTarget(double target, double now) {
  if (target == to_) return;
  const double v = velocity(now);
  from_ = value(now);
  v0_ = v;
  to_ = target;
  start_ = now;
}

void Spring::jump(double value) {
  from_ = to_ = value;
  v0_ = 0;
}

// x(t) = to + e^(−ζωt)·(A·cos ω_d t + B·sin ω_d t), A = from − to, B = (v0 + ζωA) / ω_d.
double Spring::value(double now) const {
  const double t = std::max(0.0, now - start_);
  const double wd = omega_ * std::sqrt(1 - zeta_ * zeta_);
  const double a = from_ - to_, b = (v0_ + zeta_ * omega_ * a) / wd;
  return to_ + std::exp(-zeta_ * omega_ * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
}

double Spring::velocity(double now) const {
  const double t = std::max(0.0, now - start_);
  const double wd = omega_ * std::sqrt(1 - zeta_ * zeta_);
  const double a = from_ - to_, b = (v0_ + zeta_ * omega_ * a) / wd;
  const double k = zeta_ * omega_;
  return std::exp(-k * t) * ((-k * a + wd * b) * std::cos(wd * t) + (-k * b - wd * a) * std::sin(wd * t));
}

bool Spring::settled(double now) const {
  const double scale = std::max(1.0, std::abs(to_));
  return std::abs(value(now) - to_) < 1e-3 * scale && std::abs(velocity(now)) < 1e-2 * scale;
}

namespace {
double smoothstep(double u) { return u * u * (3 - 2 * u); }
}  // namespace

double pulseOpacity(double seconds) {
  const double phase = std::fmod(std::max(0.0, seconds), 1.8);
  const double u = phase < 0.9 ? phase / 0.9 : 2 - phase / 0.9;
  return 1 - 0.55 * smoothstep(u);
}

double fadeOutOpacity(double seconds) {
  const double u = std::clamp(seconds / 0.08, 0.0, 1.0);
  return 1 - u * u;  // ease-in
}

double fadeInOpacity(double seconds) {
  const double u = std::clamp((seconds - 0.1) / 0.18, 0.0, 1.0);
  return 1 - (1 - u) * (1 - u);  // ease-out
}

DiscardButton::DiscardButton(platform::Executor& mainLoop, std::function<void()> onChange)
    : onChange_(std::move(onChange)), life_(mainLoop) {}

bool DiscardButton::click() {
  if (armed_) return true;
  armed_ = true;
  if (onChange_) onChange_();
  // Each arming schedules its own reset; a reset only ever disarms.
  life_.asyncAfter(std::chrono::seconds(3), [this] { disarm(); });
  return false;
}

void DiscardButton::disarm() {
  if (!armed_) return;
  armed_ = false;
  if (onChange_) onChange_();
}

}  // namespace recorder::island
