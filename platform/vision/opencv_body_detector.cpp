// OpenCV's HOG people detector (the Dalal–Triggs linear SVM built into the library). It finds
// whole standing people, not joints: a found box stands for the body's extent.
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cmath>

#include "platform/vision/face_detector.h"

namespace platform {

namespace {

constexpr int kWorkWidth = 480;  // frames are searched at this width at most: people are large
// Sizes searched step by a tenth: the detector's window takes a person a few per cent larger or
// smaller than itself, and the search costs half as much as with OpenCV's usual 5 %.
constexpr double kScaleStep = 1.1;

class HogBodyDetector final : public BodyDetector {
 public:
  HogBodyDetector() { hog_.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector()); }

  std::vector<BodyObservation> detectBodies(const PixelBuffer& frame) override {
    const cv::Mat luma(frame.height(), frame.width(), CV_8UC1, frame.data(0), static_cast<size_t>(frame.stride(0)));
    cv::Mat image = luma;
    if (frame.width() > kWorkWidth)
      cv::resize(luma, image, cv::Size(kWorkWidth, std::max(1, frame.height() * kWorkWidth / frame.width())), 0, 0,
                 cv::INTER_AREA);
    std::vector<cv::Rect> found;
    std::vector<double> weights;
    if (image.cols >= hog_.winSize.width && image.rows >= hog_.winSize.height)
      hog_.detectMultiScale(image, found, weights, 0, cv::Size(8, 8), cv::Size(), kScaleStep, 2);
    const double w = image.cols, h = image.rows;
    std::vector<BodyObservation> bodies;
    for (size_t i = 0; i < found.size(); ++i) {
      const cv::Rect r = found[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.empty()) continue;
      BodyObservation body;
      body.box = {r.x / w, r.y / h, r.width / w, r.height / h};
      const double weight = i < weights.size() ? weights[i] : 0;
      body.confidence = static_cast<float>(1 / (1 + std::exp(-2 * weight)));
      // The detector's window has a margin below the feet; a box that ends inside the frame
      // shows them.
      body.anklesVisible = found[i].y + found[i].height <= image.rows;
      bodies.push_back(body);
    }
    return bodies;
  }

 private:
  cv::HOGDescriptor hog_;
};

}  // namespace

std::unique_ptr<BodyDetector> makeBodyDetector() { return std::make_unique<HogBodyDetector>(); }

}  // namespace platform
