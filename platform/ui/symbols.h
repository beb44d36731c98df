// Symbols: stand-ins for the desktop's named symbol images ("mic.fill", "checkmark.circle.fill",
// …), drawn as lines and shapes in a box on a Canvas. An unknown name draws nothing.
#pragma once

#include <string>

#include "platform/core/geometry.h"
#include "platform/ui/canvas.h"

namespace platform::ui {

void drawSymbol(Canvas& canvas, const std::string& name, const Rect& box, Color color);
// Whether `name` is one of the symbols above.
bool hasSymbol(const std::string& name);

}  // namespace platform::ui
