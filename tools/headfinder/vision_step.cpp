#include "tools/headfinder/vision_step.h"

#include <algorithm>

namespace headfinder {

std::optional<double> mouthOpen(const platform::FaceLandmarks& landmarks) {
  const std::vector<platform::Point>& region = !landmarks.innerLips.empty() ? landmarks.innerLips : landmarks.outerLips;
  if (region.size() < 3) return std::nullopt;
  auto [lo, hi] = std::minmax_element(region.begin(), region.end(),
                                      [](const platform::Point& a, const platform::Point& b) { return a.y < b.y; });
  return hi->y - lo->y;
}

std::optional<std::array<double, 3>> regionMean(const platform::PixelBuffer& frame, double x0, double y0, double x1,
                                                double y1) {
  if (frame.planes() < 2 || !frame.data(0) || !frame.data(1)) return std::nullopt;
  const int W = frame.width(), H = frame.height();
  const int xa = std::max(0, static_cast<int>(W * x0)), xb = std::min(W - 1, static_cast<int>(W * x1));
  const int ya = std::max(0, static_cast<int>(H * y0)), yb = std::min(H - 1, static_cast<int>(H * y1));
  if (xa + 3 >= xb || ya + 3 >= yb) return std::nullopt;
  const int s = std::min(xb - xa, yb - ya);
  const int step = s >= 16 ? s / 16 : 1;
  double sy = 0, sb = 0, sr = 0;
  int count = 0;
  for (int y = ya; y <= yb; y += step) {
    const uint8_t* luma = frame.data(0) + static_cast<size_t>(y) * frame.stride(0);
    const uint8_t* chroma = frame.data(1) + static_cast<size_t>(y / 2) * frame.stride(1);
    for (int x = xa; x <= xb; x += step, ++count) {
      sy += luma[x];
      sb += chroma[x & ~1];
      sr += chroma[(x & ~1) + 1];
    }
  }
  return std::array<double, 3>{sy / count / 255, sb / count / 255, sr / count / 255};
}

std::vector<double> lookOf(const platform::PixelBuffer& frame, const platform::Rect& box) {
  const double m = box.x + box.width / 2, w = box.width, h = box.height;
  const double ymin = box.y, ymax = box.y + box.height;
  auto head = regionMean(frame, m - 0.8 * w, (1 - ymax) - 0.4 * h, m + 0.8 * w, 1 - ymin);
  if (!head) return {};
  auto below = regionMean(frame, m - 0.9 * w, (1 - ymin) + 0.3 * h, m + 0.9 * w, (1 - ymin) + 1.4 * h);
  if (!below) return {};
  return {(*head)[0], (*head)[1], (*head)[2], (*below)[0], (*below)[1], (*below)[2]};
}

void FaceTrail::nextSample(double ms, bool newShot) {
  ms_ = ms;
  if (newShot) {
    wholeMs_.reset();
    recent_.clear();
  }
}

std::vector<platform::FaceObservation> FaceTrail::detectFaces(const platform::PixelBuffer& frame) {
  const bool following = !recent_.empty() && ms_ - recentMs_ <= kRecentMs;
  const bool whole = !wholeMs_ || ms_ - *wholeMs_ >= (following ? kFollowingWholeMs : kWholeFrameMs);
  std::vector<platform::FaceObservation> found;
  if (whole) {
    wholeMs_ = ms_;
    found = detector_.detectFaces(frame);
  } else if (following) {
    found = detector_.detectFacesNear(frame, recent_);
  }
  // A face missed near where it was is looked for there again; one the whole frame lacks is not.
  if (whole || !found.empty()) {
    recent_.clear();
    for (const platform::FaceObservation& face : found) recent_.push_back(face.boundingBox);
    recentMs_ = ms_;
  }
  return found;
}

VisionResult visionStep(const platform::PixelBuffer& frame, bool wantBodies, platform::FaceDetector& faces,
                        platform::BodyDetector& bodies) {
  VisionResult result;
  if (wantBodies) {
    for (const platform::BodyObservation& body : bodies.detectBodies(frame)) {
      if (!(body.confidence > 0.3f)) continue;
      const platform::Rect& b = body.box;
      result.bodies.push_back({b.x, b.y, b.x + b.width, b.y + b.height, body.anklesVisible ? 1.0 : 0.0});
    }
  }
  std::vector<platform::FaceObservation> accepted;
  for (const platform::FaceObservation& face : faces.detectFaces(frame))
    if (face.confidence > 0.5f && face.boundingBox.height > 0.04) accepted.push_back(face);
  std::vector<std::optional<double>> mouths(accepted.size());
  if (!accepted.empty()) {
    const std::vector<platform::FaceLandmarks> marks = faces.detectLandmarks(frame, accepted);
    for (size_t i = 0; i < marks.size() && i < accepted.size(); ++i) mouths[i] = mouthOpen(marks[i]);
  }
  const platform::FaceObservation* main = nullptr;
  for (size_t i = 0; i < accepted.size(); ++i) {
    const platform::Rect& b = accepted[i].boundingBox;
    result.persons.push_back(
        {b.x + b.width / 2, 1 - (b.y + 0.6 * b.height), b.height, mouths[i].value_or(-1), lookOf(frame, b)});
    if (!main || b.width > main->boundingBox.width) main = &accepted[i];
  }
  if (main) {
    const platform::Rect& b = main->boundingBox;
    result.face =
        Face{b.x + b.width / 2, 1 - (b.y + b.height / 2) + 0.15 * b.height, 1 - (b.y + 0.6 * b.height), b.height};
  }
  return result;
}

}  // namespace headfinder
