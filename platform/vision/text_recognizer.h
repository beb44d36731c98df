// Text recognition: the lines of text printed in a region of a video frame, each with its box as
// fractions of the region (origin at the region's top-left corner, y downwards).
// `TextRecognizer::shared()` runs Tesseract 5 with its English model; tests use fakes.
//
//   auto lines = platform::TextRecognizer::shared().recognizeText(*frame, {0, 0, 480, 160});
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/core/geometry.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace platform {

struct RecognizedText {
  std::string text;  // one line as recognised, untrimmed
  Rect box;          // fractions of the region's width and height, origin top-left
};

// Threading: `recognizeText` may be called from several threads at once; `cancelled` may be set
// from any thread while it runs.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The lines in `region` (pixels of `image`, clipped to the image), in reading order. Empty when
  // the region is empty or nothing is found. Once `cancelled` (when given) is set, the recognition
  // ends at its next word and gives nothing; the page layout found before the words is not cut short.
  virtual std::vector<RecognizedText> recognizeText(const PixelBuffer& image, Rect region,
                                                    const std::atomic<bool>* cancelled = nullptr) const = 0;

  // Tesseract 5, English: one engine per calling thread, made on its first call.
  static const TextRecognizer& shared();
};

}  // namespace platform
