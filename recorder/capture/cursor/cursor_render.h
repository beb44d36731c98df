// `CursorRender`: enlarges a cursor image to four times its size in points, the form in which the
// cursor file stores each cursor look.
#pragma once

#include <optional>

#include "platform/capture/input/pointer_state.h"
#include "platform/core/geometry.h"

namespace recorder::CursorRender {

// The largest side, in pixels, of an enlarged image.
constexpr int kMaxSidePx = 1023;

// `image` drawn, with bilinear filtering, into a bitmap of `size` points times 4 (each side rounded
// half away from zero; the result's scale is 4). Nothing when a side would be below 1 or above
// kMaxSidePx pixels, or when `image` has no pixels. Threading: any thread.
std::optional<platform::CursorImage> hiRes(const platform::CursorImage& image, platform::Size size);

}  // namespace recorder::CursorRender
