#include "recorder/ui/setup/drag/x11_drag_desktop.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/capture/x11/windows.h"
#include "platform/desktop/applications.h"
#include "platform/desktop/workspace.h"
#include "platform/ui/floating_panel.h"
#include "recorder/ui/setup/permissions/settings_application.h"

namespace recorder {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

X11DragDesktop::X11DragDesktop(Permissions& permissions, std::function<bool()> hideWindows,
                               std::function<void()> restoreWindows)
    : permissions_(permissions), hide_(std::move(hideWindows)), restore_(std::move(restoreWindows)) {}

std::vector<std::string> X11DragDesktop::onScreenWindowOwners() { return {}; }

std::optional<std::string> X11DragDesktop::frontmostBundleIdentifier() {
  const auto front = platform::Workspace::shared().frontmostApplication();
  return front ? front->bundleIdentifier : std::nullopt;
}

std::vector<DragToAllow::SettingsWindow> X11DragDesktop::settingsWindows() {
  std::set<int32_t> pids;
  for (const auto& app : platform::DesktopApplications::shared().running())
    if (app.localizedName && lower(*app.localizedName) == SettingsApplication::bundleIdentifier)
      pids.insert(app.processIdentifier);
  std::vector<DragToAllow::SettingsWindow> windows;
  if (pids.empty()) return windows;
  for (const auto& w : platform::WindowList::current(/*onScreenOnly=*/true))
    if (pids.count(w.pid)) windows.push_back({w.bounds, true});
  return windows;
}

std::optional<platform::Rect> X11DragDesktop::mainVisibleFrame() { return platform::ui::visibleFrame(std::nullopt); }

void X11DragDesktop::openPane() { permissions_.openSettings("Privacy_ScreenCapture"); }

bool X11DragDesktop::preflight() { return permissions_.screenPreflight(); }

void X11DragDesktop::probe(std::function<void(bool)> done) { permissions_.probeScreen(std::move(done)); }

bool X11DragDesktop::hideWindows() { return hide_ && hide_(); }

void X11DragDesktop::restoreWindows() {
  if (restore_) restore_();
}

}  // namespace recorder
