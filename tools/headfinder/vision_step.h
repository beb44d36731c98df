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
  double luma = 0;  // mean luma of the frame
};

// Where headfinder looks for faces in each sample, as a FaceDetector over another: the whole
// frame on a shot's first sample, then once a second while no face is followed and every two
// seconds while one is; in between only near the faces of the shot's latest sample that had
// any, when that was within the last second. A face stays about where it was from one sample to
// the next far more often than not, and the search near it costs a small part of the whole
// frame's; a face that comes in elsewhere is found within a second, or two beside another face.
class FaceTrail final : public platform::FaceDetector {
 public:
  static constexpr double kWholeFrameMs = 1000;      // between whole-frame searches, no face followed
  static constexpr double kFollowingWholeMs = 2000;  // between them while a face is followed
  static constexpr double kRecentMs = 1000;          // how long found faces are searched near

  explicit FaceTrail(platform::FaceDetector& detector) : detector_(detector) {}
  // Called before each sample's search: its time, and whether a shot starts with it (a cut since
  // the sample before).
  void nextSample(double ms, bool newShot);

  std::vector<platform::FaceObservation> detectFaces(const platform::PixelBuffer& frame) override;
  std::vector<platform::FaceObservation> detectFacesNear(const platform::PixelBuffer& frame,
                                                         const std::vector<platform::Rect>& earlier) override {
    return detector_.detectFacesNear(frame, earlier);
  }
  std::vector<platform::FaceLandmarks> detectLandmarks(const platform::PixelBuffer& frame,
                                                       const std::vector<platform::FaceObservation>& faces) override {
    return detector_.detectLandmarks(frame, faces);
  }

 private:
  platform::FaceDetector& detector_;
  double ms_ = 0;
  std::optional<double> wholeMs_;  // the latest whole-frame search in this shot
  std::vector<platform::Rect> recent_;
  double recentMs_ = 0;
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
