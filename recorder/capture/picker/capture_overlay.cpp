#include "recorder/capture/picker/capture_overlay.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/ewmh.h"
#include "platform/capture/x11/windows.h"
#include "platform/ui/overlay_window.h"
#include "recorder/base/foundation/trace.h"

namespace recorder::capture_overlay {

namespace {
constexpr double kMinimumWindowSide = 40;
constexpr double kMinimumAlpha = 0.01;

// The open picker: its view and window live until `done` has been answered.
struct OpenPicker {
  std::unique_ptr<PickerView> view;
  std::unique_ptr<platform::ui::OverlayWindow> window;
};
std::unique_ptr<OpenPicker>& openPicker() {
  static std::unique_ptr<OpenPicker> picker;
  return picker;
}

bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
         std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY());
}

std::optional<platform::DisplayInfo> displayUnderPointer() {
  auto displays = platform::DisplayList::current();
  if (displays.empty()) return std::nullopt;
  if (auto pointer = platform::ui::UiApplication::pointerLocation()) {
    for (const auto& d : displays) {
      if (d.rootBounds.contains(*pointer)) return d;
    }
  }
  return displays.front();  // the main display
}
}  // namespace

bool active() { return openPicker() != nullptr; }

std::optional<Target> screenUnderPointer() {
  auto display = displayUnderPointer();
  if (!display) return std::nullopt;
  return Target{display->id, display->bounds, display->scale};
}

std::vector<PickerView::Window> filterWindows(const std::vector<WindowCandidate>& candidates,
                                              const platform::Rect& display, int32_t ownPid) {
  std::vector<PickerView::Window> kept;
  for (const auto& c : candidates) {
    if (!c.layer || *c.layer != 0) continue;
    if (c.pid && *c.pid == ownPid) continue;
    if (c.alpha && *c.alpha <= kMinimumAlpha) continue;
    if (!c.id || !c.bounds) continue;
    const auto& w = *c.bounds;
    if (w.width < kMinimumWindowSide || w.height < kMinimumWindowSide) continue;
    platform::Rect view{w.x - display.x, display.height - (w.y - display.y) - w.height, w.width, w.height};
    if (!overlaps(view, {0, 0, display.width, display.height})) continue;
    kept.push_back({*c.id, view});
  }
  return kept;
}

std::vector<PickerView::Window> visibleWindows(uint32_t displayID) {
  auto display = platform::DisplayList::find(displayID);
  auto x = platform::X11Connection::connect();
  if (!display || !x) return {};
  std::map<uint32_t, platform::WindowInfo> onScreen;
  for (auto& w : platform::WindowList::current(*x, true)) onScreen[w.id] = w;
  const uint32_t normal = x->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const uint32_t dialog = x->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const uint32_t opacityScale = 0xffffffffu;

  // The stacking list runs bottom to top; the picker wants the front-most first.
  auto stacking = platform::ewmh::windows(*x, x->root(), "_NET_CLIENT_LIST_STACKING");
  std::vector<WindowCandidate> candidates;
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    auto found = onScreen.find(*it);
    if (found == onScreen.end()) continue;
    const auto& w = found->second;
    WindowCandidate c;
    c.id = w.id;
    // Ordinary windows are the ones of type normal or dialog (or of no type); docks, panels,
    // desktops and menus stand on other layers.
    auto types = platform::ewmh::atoms(*x, w.id, "_NET_WM_WINDOW_TYPE");
    bool ordinary = types.empty();
    for (uint32_t t : types) ordinary = ordinary || t == normal || t == dialog;
    c.layer = ordinary ? 0 : 1;
    if (w.pid != 0) c.pid = w.pid;
    if (auto opacity = platform::ewmh::cardinal(*x, w.id, "_NET_WM_WINDOW_OPACITY"))
      c.alpha = double(*opacity) / opacityScale;
    c.bounds = w.bounds;
    candidates.push_back(c);
  }
  return filterWindows(candidates, display->bounds, static_cast<int32_t>(::getpid()));
}

void choose(bool windowMode, bool recording, std::function<void(std::optional<Choice>)> done) {
  if (active()) return done(std::nullopt);
  auto display = displayUnderPointer();
  if (!display) return done(std::nullopt);
  Target target{display->id, display->bounds, display->scale};

  const auto began = std::chrono::steady_clock::now();
  auto shot = ScreenshotCapture::display(target.displayID, target.scale, *ScreenCaptureBackend::system());
  if (!shot || !shot->image) return done(std::nullopt);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.0f ms", ms);
  trace(std::string(recording ? "record picker" : "screenshot") + ": froze " + std::to_string(shot->image->width()) +
        "×" + std::to_string(shot->image->height()) + " in " + took);

  auto windows = visibleWindows(target.displayID);
  auto picker = std::make_unique<OpenPicker>();
  auto finish = [target, shot = *shot, done = std::move(done)](Pick pick) {
    // Called by the view from inside an event handler: the window goes now, the objects once
    // the handler has returned.
    auto open = std::move(openPicker());
    if (open) open->window->orderOut();
    platform::ui::UiApplication::later([open = std::shared_ptr<OpenPicker>(std::move(open))] {});
    done(Choice{target, shot, std::move(pick)});
  };
  picker->view = std::make_unique<PickerView>(shot->image, platform::Size{target.frame.width, target.frame.height},
                                              std::move(windows), windowMode, recording, std::move(finish));
  openPicker() = std::move(picker);
  openPicker()->window = platform::ui::OverlayWindow::show(display->rootBounds, shot->image, *openPicker()->view);
}

}  // namespace recorder::capture_overlay
