// dlib's frontal-face HOG detector and 68-point shape predictor. Points 48–59 of the shape are
// the outer lip contour, 60–67 the inner one.
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/serialize.h>

#include <algorithm>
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

// The detector's window, the smallest face it finds, and the cells of its features, in pixels.
constexpr long kWindow = 80;
constexpr long kCell = 8;
// Near an earlier face, the search covers this many face sizes on each side of it, at a scale
// where the earlier face is kNearFace pixels high, on the first kNearLevels levels of the
// detector's pyramid (each 5/6 of the one before): faces from 0.8 to about 1.4 times the earlier
// one, which is as much as a face grows or shrinks between two samples.
constexpr double kNearMargin = 0.75;
constexpr double kNearFace = 100;
constexpr unsigned long kNearLevels = 3;

// `whole` searching only the first `levels` levels of its pyramid.
dlib::frontal_face_detector withLevels(const dlib::frontal_face_detector& whole, unsigned long levels) {
  dlib::frontal_face_detector::image_scanner_type scanner;
  scanner.copy_configuration(whole.get_scanner());
  scanner.set_max_pyramid_levels(levels);
  std::vector<dlib::frontal_face_detector::feature_vector_type> weights;
  for (unsigned long i = 0; i < whole.num_detectors(); ++i) weights.push_back(whole.get_w(i));
  return dlib::frontal_face_detector(scanner, whole.get_overlap_tester(), weights);
}

// Faces from the detector's boxes on a frame of `width` × `height`.
std::vector<FaceObservation> observations(const std::vector<dlib::rect_detection>& found, double w, double h) {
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

class DlibFaceDetector final : public FaceDetector {
 public:
  DlibFaceDetector()
      : detector_(dlib::get_frontal_face_detector()),
        nearDetector_(withLevels(detector_, kNearLevels)),
        predictor_(landmarkModel()) {}

  std::vector<FaceObservation> detectFaces(const PixelBuffer& frame) override {
    copyLuma(frame, image_);
    std::vector<dlib::rect_detection> found;
    detector_(image_, found, 0.0);
    return observations(found, frame.width(), frame.height());
  }

  std::vector<FaceObservation> detectFacesNear(const PixelBuffer& frame, const std::vector<Rect>& earlier) override {
    copyLuma(frame, image_);
    const double w = frame.width(), h = frame.height();
    std::vector<dlib::rect_detection> found;
    for (const Rect& box : earlier) {
      const double left = box.x * w, top = (1 - box.y - box.height) * h, bw = box.width * w, bh = box.height * h;
      const double size = std::max(bw, bh), margin = kNearMargin * size;
      // Scaled so that the earlier face is kNearFace pixels high, never enlarged. Unscaled, the
      // area starts on the whole frame's grid of feature cells, so that a face is found in the
      // same box as by a search of the whole frame.
      const double k = std::min(1.0, kNearFace / size);
      const long cell = k < 1 ? 1 : kCell;
      const dlib::rectangle area =
          dlib::rectangle(std::lround(left - margin) / cell * cell, std::lround(top - margin) / cell * cell,
                          std::lround(left + bw + margin) - 1, std::lround(top + bh + margin) - 1)
              .intersect(dlib::rectangle(0, 0, long(w) - 1, long(h) - 1));
      if (area.width() < kWindow || area.height() < kWindow) continue;
      if (k < 1) {
        chip_.set_size(std::lround(area.height() * k), std::lround(area.width() * k));
        dlib::resize_image(dlib::sub_image(image_, area), chip_);
      } else {
        dlib::assign_image(chip_, dlib::sub_image(image_, area));
      }
      std::vector<dlib::rect_detection> here;
      nearDetector_(chip_, here, 0.0);
      const double kx = double(area.width()) / chip_.nc(), ky = double(area.height()) / chip_.nr();
      for (dlib::rect_detection d : here) {
        d.rect =
            dlib::rectangle(area.left() + std::lround(d.rect.left() * kx), area.top() + std::lround(d.rect.top() * ky),
                            area.left() + std::lround((d.rect.right() + 1) * kx) - 1,
                            area.top() + std::lround((d.rect.bottom() + 1) * ky) - 1);
        found.push_back(d);
      }
    }
    // Neighbourhoods of faces close together overlap: a face found in both counts once.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.detection_confidence > b.detection_confidence; });
    std::vector<dlib::rect_detection> kept;
    const dlib::test_box_overlap overlap = detector_.get_overlap_tester();
    for (const dlib::rect_detection& d : found)
      if (std::none_of(kept.begin(), kept.end(),
                       [&](const dlib::rect_detection& k) { return overlap(k.rect, d.rect); }))
        kept.push_back(d);
    return observations(kept, frame.width(), frame.height());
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
  dlib::frontal_face_detector nearDetector_;  // the first few levels of detector_'s pyramid
  const dlib::shape_predictor& predictor_;
  dlib::array2d<unsigned char> image_;
  dlib::array2d<unsigned char> chip_;  // an earlier face's neighbourhood, scaled
};

}  // namespace

std::unique_ptr<FaceDetector> makeFaceDetector() { return std::make_unique<DlibFaceDetector>(); }

}  // namespace platform
