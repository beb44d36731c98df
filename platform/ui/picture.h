// Pictures of views drawn off screen: a view's drawing into a PNG file (snapshots of windows
// for their developers and tests). Needs the toolkit's application (UiApplication::ensure()).
//
// Threading: the main thread only.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/ui/canvas.h"

namespace platform::ui {

// Draws a `size` points picture at `scale` pixels per point, filled with `background` first,
// and writes it as PNG. False when the file cannot be written.
bool writePicture(const std::filesystem::path& file, Size size, double scale, Color background,
                  const std::function<void(Canvas&)>& draw);

}  // namespace platform::ui
