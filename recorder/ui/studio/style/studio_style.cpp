#include "recorder/ui/studio/style/studio_style.h"

#include "platform/desktop/desktop_settings.h"

namespace recorder::studio {

ButtonLook pressStyle(bool enabled, bool pressed) { return {enabled ? 1.0 : 0.6, pressed ? 0.96 : 1.0, 0}; }

ButtonLook menuRowStyle(bool hovered, bool pressed) { return {1.0, pressed ? 0.98 : 1.0, hovered ? 0.07 : 0}; }

TitleBarAction titleBarAction(const std::optional<std::string>& setting) {
  if (setting == "none") return TitleBarAction::none;
  if (setting == "minimize") return TitleBarAction::minimize;
  return TitleBarAction::zoom;
}

TitleBarAction titleBarDoubleClickAction() { return titleBarAction(platform::desktop::titleBarDoubleClickAction()); }

}  // namespace recorder::studio
