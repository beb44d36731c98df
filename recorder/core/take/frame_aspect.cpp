#include "recorder/core/take/frame_aspect.h"

#include <algorithm>
#include <cmath>

#include <stdexcept>
#include <string>

#include "platform/core/data/json.h"

namespace recorder {

std::string_view rawValue(FrameAspect aspect) {
  switch (aspect) {
    case FrameAspect::original: return "original";
    case FrameAspect::landscape: return "landscape";
    case FrameAspect::portrait: return "portrait";
    case FrameAspect::square: return "square";
  }
  return "original";
}

std::optional<FrameAspect> frameAspect(std::string_view raw) {
  for (FrameAspect a : allFrameAspects)
    if (rawValue(a) == raw) return a;
  return std::nullopt;
}

std::string_view label(FrameAspect aspect) {
  switch (aspect) {
    case FrameAspect::original: return "Original";
    case FrameAspect::landscape: return "Landscape";
    case FrameAspect::portrait: return "Portrait";
    case FrameAspect::square: return "Square";
  }
  return "Original";
}

std::string_view symbolName(FrameAspect aspect) {
  return aspect == FrameAspect::portrait ? "rectangle.portrait" : "rectangle";
}

std::optional<double> cameraAspectRatio(FrameAspect aspect) {
  switch (aspect) {
    case FrameAspect::portrait: return 0.5625;
    case FrameAspect::square: return 1.0;
    default: return std::nullopt;
  }
}

double studioAspectRatio(std::optional<FrameAspect> aspect) {
  if (aspect == FrameAspect::portrait) return 9.0 / 16.0;
  if (aspect == FrameAspect::square) return 1.0;
  return 16.0 / 9.0;
}

platform::Size studioFrameSize(platform::Size camera, std::optional<FrameAspect> aspect) {
  const double r = studioAspectRatio(aspect);
  const double w = camera.width, h = camera.height;
  auto even = [](double v) { return std::max(2.0, 2 * std::floor(v / 2)); };
  if (w / h > r) return {even(h * r), even(h)};
  return {even(w), even(w / r)};
}

void to_json(nlohmann::json& j, FrameAspect aspect) { j = std::string(rawValue(aspect)); }

void from_json(const nlohmann::json& j, FrameAspect& aspect) {
  auto a = frameAspect(j.get<std::string>());
  if (!a) throw std::invalid_argument("not a frame aspect: " + j.get<std::string>());
  aspect = *a;
}

}  // namespace recorder
