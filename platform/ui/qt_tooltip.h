// The program's tooltips: a dark box with light text, in the look of the island and the studio
// (charcoal like their menus), for the windows of platform/ui. Internal to platform/ui.
//
// Threading: the main thread (the toolkit's).
#pragma once

#include <string>

#include <QPoint>

namespace platform::ui {

// Shows `text` at `global` (screen pixels); an empty text hides the tooltip.
void showTooltip(QPoint global, const std::string& text);
void hideTooltip();

}  // namespace platform::ui
