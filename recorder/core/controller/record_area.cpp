#include "recorder/core/controller/record_area.h"

#include <cmath>

#include "platform/desktop/applications.h"

namespace recorder {

namespace {
constexpr double kMinimumSide = 16;

// Picker view points (bottom-left origin) to display-local points (top-left origin).
platform::Rect fromView(const platform::Rect& r, double displayHeight) {
  return {r.minX(), displayHeight - r.maxY(), r.width, r.height};
}

std::optional<platform::Rect> intersection(const platform::Rect& a, const platform::Rect& b) {
  double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
  double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return platform::Rect{x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

std::optional<RecordArea> RecordArea::clamped(platform::Size display) const {
  auto cut = intersection(rect, {0, 0, display.width, display.height});
  if (!cut) return std::nullopt;
  // The smallest rectangle with whole-number edges that holds the cut.
  double x0 = std::floor(cut->minX()), y0 = std::floor(cut->minY());
  double x1 = std::ceil(cut->maxX()), y1 = std::ceil(cut->maxY());
  if (x1 - x0 < kMinimumSide || y1 - y0 < kMinimumSide) return std::nullopt;
  RecordArea area = *this;
  area.rect = {x0, y0, x1 - x0, y1 - y0};
  return area;
}

std::optional<RecordArea> RecordArea::from(const capture_overlay::Target& target, const capture_overlay::Pick& pick,
                                           const Desktop& desktop) {
  RecordArea area;
  area.displayID = target.displayID;
  const double height = target.frame.height;
  if (const auto* a = std::get_if<capture_overlay::AreaPick>(&pick)) {
    area.rect = fromView(a->rect, height);
  } else if (const auto* w = std::get_if<capture_overlay::WindowPick>(&pick)) {
    area.rect = fromView(w->rect, height);
    area.windowID = w->windowID;
    if (desktop.applications) {
      if (auto info = desktop.applications->describe(w->windowID)) {
        area.pid = info->processIdentifier;
        area.appName = info->applicationName;
      }
    }
  } else {
    return std::nullopt;  // the whole display, or nothing picked
  }
  auto display = desktop.displayBounds ? desktop.displayBounds(area.displayID) : std::nullopt;
  platform::Size size = display ? platform::Size{display->width, display->height}
                                : platform::Size{target.frame.width, target.frame.height};
  return area.clamped(size);
}

std::optional<RecordArea> RecordArea::current(const Desktop& desktop) const {
  if (!windowID) return *this;
  if (!desktop.applications) return std::nullopt;
  auto info = desktop.applications->describe(*windowID);
  if (!info) return std::nullopt;
  auto display = desktop.displayBounds ? desktop.displayBounds(displayID) : std::nullopt;
  if (!display || !intersection(info->bounds, *display)) return std::nullopt;
  RecordArea area = *this;
  area.rect = {info->bounds.x - display->x, info->bounds.y - display->y, info->bounds.width, info->bounds.height};
  return area.clamped({display->width, display->height});
}

void RecordArea::raise(const Desktop& desktop) const {
  if (!pid || !desktop.applications) return;
  // The window manager raises the exact window by its id, so no matching of window frames
  // through accessibility is needed; activating it also shows it when it was iconic.
  desktop.applications->unhide(*pid);
  desktop.applications->activate(*pid, windowID);
}

namespace {
std::string sizeText(const platform::Rect& rect) {
  return std::to_string(static_cast<long long>(rect.width)) + " × " +
         std::to_string(static_cast<long long>(rect.height));
}
}  // namespace

std::string RecordArea::title() const {
  if (!windowID) return "Area " + sizeText(rect);
  if (appName && !appName->empty()) return *appName + " window";
  return "Window";
}

std::string RecordArea::sizedTitle() const { return windowID ? title() + " \u00b7 " + sizeText(rect) : title(); }

}  // namespace recorder
