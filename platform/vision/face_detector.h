// Faces with their lip landmarks, and standing people, in video frames. Detection works on the
// frame's luma plane (the first plane of an NV12 or I420 buffer). `makeFaceDetector()` gives
// dlib's HOG face detector with its 68-point landmark model (Debian's libdlib-data);
// `makeBodyDetector()` gives OpenCV's HOG people detector. Tests use fakes.
//
// Coordinates are fractions of the frame. Face boxes and lip points use a bottom-left origin
// (y upwards), as the callers' framing maths does; body boxes a top-left origin.
//
// Threading: one detector per thread. Errors: the factories throw platform::Error(VisionCode::cannotLoadModel, …)
// when a model cannot be loaded; detection itself never throws (nothing found is an empty list).
#pragma once

#include <memory>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

struct FaceObservation {
  Rect boundingBox;      // origin bottom-left
  float confidence = 0;  // 0…1; above 0.5 the detector is more sure than not
};

struct FaceLandmarks {
  // Relative to the face box, origin at its bottom-left corner; empty when not found.
  std::vector<Point> innerLips;
  std::vector<Point> outerLips;
};

struct BodyObservation {
  Rect box;                    // origin top-left
  float confidence = 0;        // 0…1
  bool anklesVisible = false;  // the feet are inside the frame
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  virtual std::vector<FaceObservation> detectFaces(const PixelBuffer& frame) = 0;
  // Faces near faces found in an earlier frame (`earlier`, boxes as detectFaces gives them): each
  // box's neighbourhood, a box size around it, is searched for faces of about its size (from
  // about three quarters of it up). Costs a small part of the whole frame's search when the boxes
  // are few.
  virtual std::vector<FaceObservation> detectFacesNear(const PixelBuffer& frame, const std::vector<Rect>& earlier) = 0;
  // One entry per face, in the same order.
  virtual std::vector<FaceLandmarks> detectLandmarks(const PixelBuffer& frame,
                                                     const std::vector<FaceObservation>& faces) = 0;
};

class BodyDetector {
 public:
  virtual ~BodyDetector() = default;
  virtual std::vector<BodyObservation> detectBodies(const PixelBuffer& frame) = 0;
};

std::unique_ptr<FaceDetector> makeFaceDetector();
std::unique_ptr<BodyDetector> makeBodyDetector();

}  // namespace platform
