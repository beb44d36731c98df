// Tesseract text recognition on a frame rendered at test time: the line it reads, and a
// recognition cancelled through its monitor, which reads nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/vision/text_recognizer.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

constexpr int kWidth = 480, kHeight = 160;

// "Export settings" in black on white, as a BGRA frame; null when ImageMagick cannot draw it.
PixelBufferRef renderedFrame(const std::filesystem::path& dir) {
  const std::filesystem::path gray = dir / "frame.gray";
  const std::string command = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " xc:white -font DejaVu-Sans -pointsize 18 -fill black -annotate +150+85 "
                              "'Export settings' -depth 8 gray:'" +
                              gray.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream in(gray, std::ios::binary);
  const std::string luma{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (luma.size() != static_cast<size_t>(kWidth) * kHeight) return nullptr;
  auto frame = PixelBuffer::make(PixelFormat::BGRA, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = frame->data() + static_cast<size_t>(y) * frame->stride();
    for (int x = 0; x < kWidth; ++x) {
      const auto v = static_cast<uint8_t>(luma[static_cast<size_t>(y) * kWidth + x]);
      row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 0xff;
    }
  }
  return frame;
}

TEST(TesseractRecognizerTest, ReadsALineUnlessCancelled) {
  testing_support::TempDir dir("orvanta-ocr");
  const PixelBufferRef frame = renderedFrame(dir.path());
  if (!frame) GTEST_SKIP() << "ImageMagick's convert cannot draw the frame";
  struct Row {
    const char* label;
    bool cancelled;
    bool reads;
  };
  const Row rows[] = {{"running", false, true}, {"cancelled", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::atomic<bool> cancelled{row.cancelled};
    const auto lines = TextRecognizer::shared().recognizeText(*frame, {0, 0, kWidth, kHeight}, &cancelled);
    bool exportLine = false;
    for (const auto& line : lines) exportLine = exportLine || line.text.find("Export") != std::string::npos;
    EXPECT_EQ(exportLine, row.reads);
    EXPECT_EQ(lines.empty(), !row.reads) << lines.size() << " lines";
  }
}

}  // namespace
}  // namespace platform
