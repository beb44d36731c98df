// dlib's frontal-face HOG detector and 68-point shape predictor. Points 48–59 of the shape are
// the outer lip contour, 60–67 the inner one.
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "platform/core/error.h"
#include "platform/vision/face_detector.h"

namespace platform {

namespace {

constexpr const char* kLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

void copyLuma(const PixelBuffer& frame, dlib::array2d<unsigned char>& image) {
  image.set_size(frame.height(), frame.width());
  for (int y = 0; y < frame.height(); ++y) {
    const uint8_t* row = frame.data(0) + static_cast<size_t>(y) * frame.stride(0);
    std::copy(row, row + frame.width(), &image[y][0]);
  }
}

// The landmark model, read once for the process (a read takes about half a second) and shared by
// every detector: predicting with it does not change it.
const dlib::shape_predictor& landmarkModel() {
  static std::mutex mutex;
  static std::unique_ptr<dlib::shape_predictor> model;
  std::lock_guard lock(mutex);
  if (!model) {
    auto loaded = std::make_unique<dlib::shape_predictor>();
    try {
      dlib::deserialize(kLandmarkModel) >> *loaded;
    } catch (const std::exception& e) {
      throw Error(VisionCode::cannotLoadModel,
                  std::string("cannot load the face landmark model ") + kLandmarkModel + ": " + e.what());
    }
    model = std::move(loaded);
  }
  return *model;
}

class DlibFaceDetector final : public FaceDetector {
 public:
  DlibFaceDetector() : detector_(dlib::get_frontal_face_detector()), predictor_(landmarkModel()) {}

  std::vector<FaceObservation> detectFaces(const PixelBuffer& frame) override {
    copyLuma(frame, image_);
    std::vector<dlib::rect_detection> found;
    detector_(image_, found, 0.0);
    const double w = frame.width(), h = frame.height();
    std::vector<FaceObservation> faces;
    for (const auto& d : found) {
      const dlib::rectangle r = d.rect.intersect(dlib::rectangle(0, 0, long(w) - 1, long(h) - 1));
      if (r.is_empty()) continue;
      FaceObservation face;
      face.boundingBox = {r.left() / w, 1 - (r.bottom() + 1) / h, r.width() / w, r.height() / h};
      // The detector's score is a margin around 0; a logistic curve makes it a 0…1 confidence
      // that is 0.5 at the detector's own threshold.
      face.confidence = static_cast<float>(1 / (1 + std::exp(-4 * d.detection_confidence)));
      faces.push_back(face);
    }
    return faces;
  }

  std::vector<FaceLandmarks> detectLandmarks(const PixelBuffer& frame,
                                             const std::vector<FaceObservation>& faces) override {
    if (image_.nr() != frame.height() || image_.nc() != frame.width()) copyLuma(frame, image_);
    const double w = frame.width(), h = frame.height();
    std::vector<FaceLandmarks> result;
    for (const FaceObservation& face : faces) {
      const Rect& b = face.boundingBox;
      const double left = b.x * w, top = (1 - b.y - b.height) * h, bw = b.width * w, bh = b.height * h;
      dlib::full_object_detection shape = predictor_(
          image_,
          dlib::rectangle(std::lround(left), std::lround(top), std::lround(left + bw) - 1, std::lround(top + bh) - 1));
      FaceLandmarks marks;
      auto relative = [&](unsigned long i) {
        const dlib::point p = shape.part(i);
        return Point{(p.x() - left) / bw, 1 - (p.y() - top) / bh};
      };
      if (shape.num_parts() == 68) {
        for (unsigned long i = 48; i < 60; ++i) marks.outerLips.push_back(relative(i));
        for (unsigned long i = 60; i < 68; ++i) marks.innerLips.push_back(relative(i));
      }
      result.push_back(std::move(marks));
    }
    return result;
  }

 private:
  dlib::frontal_face_detector detector_;
  const dlib::shape_predictor& predictor_;
  dlib::array2d<unsigned char> image_;
};

}  // namespace

std::unique_ptr<FaceDetector> makeFaceDetector() { return std::make_unique<DlibFaceDetector>(); }

}  // namespace platform
