// Sub-commands of the activity signals: `ocr` reads the text near a point of an image file,
// `probe-signals` records the live desktop's signals to standard output for a few seconds.
#include <leptonica/allheaders.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "platform/core/time/clock.h"
#include "platform/vision/text_recognizer.h"
#include "recorder/capture/signals/signal_writer.h"
#include "recorder/capture/signals/signals_recorder.h"
#include "tests/harness/harness.h"

namespace {

// An image file as a BGRA buffer, through Leptonica (PNG, JPEG, PNM, TIFF …).
platform::PixelBufferRef readImage(const std::string& path) {
  PIX* read = pixRead(path.c_str());
  if (!read) return nullptr;
  PIX* rgb = pixConvertTo32(read);
  pixDestroy(&read);
  if (!rgb) return nullptr;
  int width = static_cast<int>(pixGetWidth(rgb)), height = static_cast<int>(pixGetHeight(rgb));
  auto image = platform::PixelBuffer::make(platform::PixelFormat::BGRA, width, height);
  for (int y = 0; y < height; ++y) {
    const l_uint32* row = pixGetData(rgb) + static_cast<size_t>(y) * pixGetWpl(rgb);
    uint8_t* out = image->data() + static_cast<size_t>(y) * image->stride();
    for (int x = 0; x < width; ++x) {
      l_int32 r, g, b;
      extractRGBValues(row[x], &r, &g, &b);
      out[x * 4 + 0] = static_cast<uint8_t>(b);
      out[x * 4 + 1] = static_cast<uint8_t>(g);
      out[x * 4 + 2] = static_cast<uint8_t>(r);
      out[x * 4 + 3] = 0xff;
    }
  }
  pixDestroy(&rgb);
  return image;
}

// Passes recognition on to the real recogniser and keeps the lines it found.
class KeepingRecognizer final : public platform::TextRecognizer {
 public:
  std::vector<platform::RecognizedText> recognizeText(const platform::PixelBuffer& image, platform::Rect region,
                                                      const std::atomic<bool>* cancelled) const override {
    auto lines = platform::TextRecognizer::shared().recognizeText(image, region, cancelled);
    std::lock_guard lock(mutex_);
    kept_ = lines;
    return lines;
  }
  std::vector<platform::RecognizedText> kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<platform::RecognizedText> kept_;
};

const harness::HarnessCommand kOcr{
    "ocr", "ocr <image> --at x,y", [](harness::Args& args) {
      auto image = readImage(args.positional(0));
      if (!image) return harness::fail("cannot read the image " + args.positional(0));
      std::string at = args.option("at", "");
      double x = 0, y = 0;
      if (std::sscanf(at.c_str(), "%lf,%lf", &x, &y) != 2) return harness::fail("--at wants x,y");

      KeepingRecognizer recognizer;
      platform::Size size{double(image->width()), double(image->height())};
      auto near = recorder::SignalsRecorder::recognize(*image, size, {x, y}, recognizer);
      auto region = recorder::SignalsRecorder::recognitionRegion(size, {x, y});

      nlohmann::ordered_json out;
      out["region"] = {region.x, region.y, region.width, region.height};
      out["lines"] = nlohmann::ordered_json::array();
      for (const auto& line : recognizer.kept())
        out["lines"].push_back(
            {{"text", line.text}, {"box", {line.box.x, line.box.y, line.box.width, line.box.height}}});
      if (near) {
        out["text"] = near->text;
        out["box"] = near->box;
      }
      std::cout << out.dump() << std::endl;
      return near ? 0 : 1;
    }};

const harness::HarnessCommand kProbeSignals{
    "probe-signals", "probe-signals <seconds> [--stop-file <file>]", [](harness::Args& args) {
      const double seconds = harness::parseNumber(args.positional(0), "<seconds>");
      if (!(seconds >= 0 && seconds <= 86400)) throw harness::UsageError("<seconds> takes 0 to 86400 seconds");
      auto displays = platform::DisplayList::current();
      if (displays.empty()) return harness::fail("no display");
      const auto& main = displays.front();
      recorder::CaptureGeometry geometry{main.id,
                                         main.scale,
                                         {main.bounds.x * main.scale, main.bounds.y * main.scale,
                                          main.bounds.width * main.scale, main.bounds.height * main.scale},
                                         {0, 0, main.bounds.width * main.scale, main.bounds.height * main.scale}};
      auto writer = std::make_shared<recorder::SignalWriter>(recorder::SignalWriter::standardOutput);
      auto signals = std::make_shared<recorder::SignalsRecorder>(writer, geometry, nullptr,
                                                                 recorder::SignalsRecorder::Environment::desktop());
      signals->start(platform::MonotonicClock::shared().now());
      harness::runUntilStopped(args, seconds);
      int count = signals->stopAndWait();
      std::cerr << "probe-signals: " << count << " signals" << std::endl;
      return 0;
    }};

}  // namespace
