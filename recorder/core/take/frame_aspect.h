// FrameAspect: the shape of a studio take's picture, picked in the studio's shape picker and
// kept in the recorder's settings by its raw value ("original", "landscape", "portrait",
// "square"). It decides the shape asked of the camera and the crop of the studio take.
//
// Threading: plain values.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "platform/core/geometry.h"

namespace recorder {

enum class FrameAspect { original, landscape, portrait, square };

// Every case, in the order of the shape picker.
inline constexpr std::array<FrameAspect, 4> allFrameAspects{FrameAspect::original, FrameAspect::landscape,
                                                            FrameAspect::portrait, FrameAspect::square};

std::string_view rawValue(FrameAspect aspect);
// The case whose raw value is exactly `raw` (case-sensitive), or nothing.
std::optional<FrameAspect> frameAspect(std::string_view raw);

// The shape picker's label ("Original", …) and symbol name ("rectangle", "rectangle.portrait").
std::string_view label(FrameAspect aspect);
std::string_view symbolName(FrameAspect aspect);

// The width ÷ height asked of the camera: none for `original` and `landscape` (the camera's own
// shape), 0.5625 for `portrait`, 1.0 for `square`.
std::optional<double> cameraAspectRatio(FrameAspect aspect);
// The width ÷ height a studio take is cut to: 9:16 for `portrait`, 1:1 for `square`, 16:9 for
// the others and when no shape is set.
double studioAspectRatio(std::optional<FrameAspect> aspect);
// The picture of a studio take cut from a camera frame of `camera` pixels: the largest centred
// part of the studio shape, both sides even and at least 2.
platform::Size studioFrameSize(platform::Size camera, std::optional<FrameAspect> aspect);

// JSON form: the raw string. Decoding anything else throws.
void to_json(nlohmann::json& j, FrameAspect aspect);
void from_json(const nlohmann::json& j, FrameAspect& aspect);

}  // namespace recorder
