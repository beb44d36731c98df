// StatusItem: the program's icon in the desktop's tray (the system tray of the panel, through
// Qt: StatusNotifierItem when a watcher runs, else the XEmbed tray) with a menu that opens on
// a click. The icon is drawn here: a ring around a dot ("plain", in the panel's text colour) or
// a red disc with a white dot ("recording"). While the menu is open its rows' shortcuts choose
// them; a row marked `everyWindow` also answers its shortcut in any window of the program.
//
// Threading: the main thread only; actions run there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

struct MenuItem {
  std::string title;     // empty: a separator
  std::string shortcut;  // shown beside the title, e.g. "Alt+Shift+N"; empty: none
  std::function<void()> action;
  // The shortcut works in every window of the program that has the keyboard, not only while
  // the menu is open.
  bool everyWindow = false;
};

class StatusItem {
 public:
  enum class Look { plain, recording };
  // Shows the icon with `tooltip` as its accessible name; null without a toolkit application.
  static std::unique_ptr<StatusItem> show(const std::string& tooltip, std::vector<MenuItem> menu);
  virtual ~StatusItem() = default;
  virtual void setLook(Look look) = 0;
  // Whether a tray currently holds the icon.
  virtual bool inTray() const = 0;
  // A short message beside the icon (the desktop's notification, else a balloon from the tray).
  virtual void tell(const std::string& title, const std::string& message) = 0;
};

}  // namespace platform::ui
