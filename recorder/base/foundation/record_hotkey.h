// The recorder's global hotkey as the user reads it: the key the menu-bar mode grabs on the
// root window (Alt+Shift+N).
#pragma once

namespace recorder {

inline constexpr const char* kRecordHotkey = "Alt+Shift+N";

}  // namespace recorder
