// Text recognition on Tesseract 5 (LSTM engine, English, dictionary on).
//
// Screen text is small and often light on dark: the region is turned into 8-bit luma, inverted
// when its mean is dark (Tesseract reads dark text on a light ground best) and doubled in size,
// which brings typical interface fonts near the x-height the LSTM model was trained on.
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/vision/text_recognizer.h"

namespace platform {
namespace {

constexpr int kUpscale = 2;

struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

uint8_t lumaAt(const PixelBuffer& image, int x, int y) {
  switch (image.format()) {
    case PixelFormat::BGRA: {
      const uint8_t* p = image.data(0) + y * image.stride(0) + x * 4;
      return static_cast<uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
    }
    case PixelFormat::NV12:
    case PixelFormat::I420: return image.data(0)[y * image.stride(0) + x];
    case PixelFormat::YUYV: return image.data(0)[y * image.stride(0) + x * 2];
  }
  return 0;
}

// The region's luma, light text inverted to dark, scaled up by kUpscale (bilinear).
GrayImage prepare(const PixelBuffer& image, int left, int top, int width, int height) {
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) sum += luma[static_cast<size_t>(y) * width + x] = lumaAt(image, left + x, top + y);
  if (sum < 128ull * luma.size())
    for (auto& v : luma) v = static_cast<uint8_t>(255 - v);

  GrayImage out{width * kUpscale, height * kUpscale, {}};
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    double sy = std::clamp((y + 0.5) / kUpscale - 0.5, 0.0, double(height - 1));
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, height - 1);
    double fy = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      double sx = std::clamp((x + 0.5) / kUpscale - 0.5, 0.0, double(width - 1));
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width - 1);
      double fx = sx - x0;
      auto at = [&](int xx, int yy) { return double(luma[static_cast<size_t>(yy) * width + xx]); };
      double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
      double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          static_cast<uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
  }
  return out;
}

struct Engine {
  tesseract::TessBaseAPI api;
  bool ready = false;
  Engine() {
    ready = api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    if (!ready) return;
    // Library code prints nothing: Tesseract's diagnostics go nowhere.
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  }
  ~Engine() { api.End(); }
};

// Tesseract asks its monitor's cancel function before each word.
bool cancelRequested(void* cancelled, int /*words*/) {
  return static_cast<const std::atomic<bool>*>(cancelled)->load();
}

class TesseractRecognizer final : public TextRecognizer {
 public:
  std::vector<RecognizedText> recognizeText(const PixelBuffer& image, Rect region,
                                            const std::atomic<bool>* cancelled) const override {
    Rect r = region.standardized();
    int left = std::clamp(static_cast<int>(std::floor(r.minX())), 0, image.width());
    int top = std::clamp(static_cast<int>(std::floor(r.minY())), 0, image.height());
    int right = std::clamp(static_cast<int>(std::ceil(r.maxX())), 0, image.width());
    int bottom = std::clamp(static_cast<int>(std::ceil(r.maxY())), 0, image.height());
    if (right - left < 2 || bottom - top < 2) return {};

    thread_local Engine engine;
    if (!engine.ready) return {};
    GrayImage gray = prepare(image, left, top, right - left, bottom - top);
    engine.api.SetImage(gray.pixels.data(), gray.width, gray.height, 1, gray.width);
    engine.api.SetSourceResolution(70 * kUpscale);
    std::vector<RecognizedText> lines;
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRequested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancelled);
    // A cancelled recognition fails.
    if (engine.api.Recognize(cancelled ? &monitor : nullptr) != 0) return lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.api.GetIterator());
    if (!it) return lines;
    do {
      std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      int x0, y0, x1, y1;
      if (!utf8 || !it->BoundingBox(tesseract::RIL_TEXTLINE, &x0, &y0, &x1, &y1)) continue;
      std::string text(utf8.get());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.empty()) continue;
      lines.push_back({text, Rect{double(x0) / gray.width, double(y0) / gray.height, double(x1 - x0) / gray.width,
                                  double(y1 - y0) / gray.height}});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    engine.api.Clear();
    return lines;
  }
};

}  // namespace

const TextRecognizer& TextRecognizer::shared() {
  static TesseractRecognizer recognizer;
  return recognizer;
}

}  // namespace platform
