// headfinder's look at one sampled frame: the faces (with how open each mouth is and a colour
// signature of head and upper body), the main face, and the bodies. Positions are fractions of
// the frame, top-down.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/vision/face_detector.h"

namespace headfinder {

struct Face {
  double x = 0;     // centre of the box
  double y = 0;     // 0.15 box heights below the box centre
  double eyeY = 0;  // 0.6 box heights above the box bottom
  double h = 0;     // box height
};

struct Sample {
  double ms = 0;
  std::optional<Face> face;
  double luma = 0;
};

struct Person {
  double x = 0, eyeY = 0, h = 0;
  double mouth = -1;         // lip opening / box height; -1 when not measured
  std::vector<double> look;  // Y, Cb, Cr of the head, then of the region below; or empty
};

// [minX, minY, maxX, maxY, ankles (0 or 1)]
using BodyRow = std::array<double, 5>;

struct VisionResult {
  std::optional<Face> face;
  std::vector<Person> persons;
  std::vector<BodyRow> bodies;
};

VisionResult visionStep(const platform::PixelBuffer& frame, bool wantBodies, platform::FaceDetector& faces,
                        platform::BodyDetector& bodies);

// The inner lips' opening (else the outer lips') as a fraction of the face box height; nothing
// without lips or with fewer than 3 points.
std::optional<double> mouthOpen(const platform::FaceLandmarks& landmarks);

// Mean Y, Cb, Cr of the head region and of the region below the face (6 values), or empty when
// either region is too small once clipped. `box` has a bottom-left origin.
std::vector<double> lookOf(const platform::PixelBuffer& frame, const platform::Rect& box);

// Mean Y, Cb, Cr / 255 over about 17 × 17 points of the rectangle (fractions, top-down), or
// nothing when it is 3 pixels or less across once clipped, or the frame has no chroma plane.
std::optional<std::array<double, 3>> regionMean(const platform::PixelBuffer& frame, double x0, double y0, double x1,
                                                double y1);

}  // namespace headfinder
