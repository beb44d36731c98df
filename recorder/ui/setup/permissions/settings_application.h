// The desktop's settings application, where the user manages what the recorder may use: the
// application the setup opens on a privacy page and the only place a drag of the recorder from
// the drag-to-allow card counts as dropped. On Linux it is GNOME's Settings; it is recognised by
// the class of its windows ("gnome-control-center", the stand-in for a bundle identifier).
//
// Threading: any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace recorder::SettingsApplication {

// The lower-case WM_CLASS class of its windows.
inline constexpr const char* bundleIdentifier = "gnome-control-center";

// The command line that opens the page for `anchor` ("Privacy_Microphone", "Privacy_Camera",
// "Privacy_ScreenCapture"); nothing for an anchor it has no page for.
std::optional<std::vector<std::string>> command(const std::string& anchor);

}  // namespace recorder::SettingsApplication
