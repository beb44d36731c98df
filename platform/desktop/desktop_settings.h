// The desktop's own settings that the recorder's windows follow.
//
// Threading: any thread.
#pragma once

#include <optional>
#include <string>

namespace platform::desktop {

// The desktop's choice for a double click on a window's title bar ("toggle-maximize",
// "minimize", "none", "lower", "menu", …) from GSettings "org.gnome.desktop.wm.preferences"
// "action-double-click-titlebar"; none when that schema is not installed.
std::optional<std::string> titleBarDoubleClickAction();

}  // namespace platform::desktop
