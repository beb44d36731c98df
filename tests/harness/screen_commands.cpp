// Screen capture sub-commands:
//   screen --seconds <s> [--frames <n>] [--display <id>] [--crop x,y,w,h] [--system-audio]
//       captures for <s> seconds (or until <n> frames have come, within <s> seconds) and prints
//       the output size, the frame count and rate, the
//       first-frame reports, the geometry and the process's CPU time while capturing.
//   screenshot --out <file.png> [--display <id>] [--scale <pixels per point>]
//       writes one still of a display as a PNG and prints its size.
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "platform/core/files/files.h"
#include "platform/media/image/png_image.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_source.h"
#include "tests/harness/harness.h"

namespace {

using Json = nlohmann::ordered_json;

Json sizeJson(platform::Size s) { return {{"width", int(s.width)}, {"height", int(s.height)}}; }
Json rectJson(platform::Rect r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

std::optional<platform::Rect> parseCrop(const harness::Args& args) {
  auto text = args.option("crop");
  if (!text) return std::nullopt;
  platform::Rect r;
  char c1 = 0, c2 = 0, c3 = 0;
  std::istringstream in(*text);
  if (!(in >> r.x >> c1 >> r.y >> c2 >> r.width >> c3 >> r.height) || c1 != ',' || c2 != ',' || c3 != ',' || !in.eof())
    throw harness::UsageError("--crop takes x,y,width,height, not \"" + *text + "\"");
  return r;
}

// The display to use: --display, else the main display.
uint32_t chosenDisplay(const harness::Args& args) {
  if (args.option("display")) return static_cast<uint32_t>(args.integer("display", 0, 0, UINT32_MAX));
  auto displays = platform::DisplayList::current();
  if (displays.empty()) throw platform::Error(platform::X11Code::noDisplay, "Cannot open display");
  return displays.front().id;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int screen(harness::Args& args) {
  const auto crop = parseCrop(args);
  const uint32_t displayID = chosenDisplay(args);

  // Counts what the source hands over; the first failure ends the run.
  struct Counts final : recorder::CaptureClient {
    std::atomic<int64_t> frames{0}, audioBuffers{0}, firstFrames{0}, stops{0};
    std::atomic<int64_t> firstPts{-1}, lastPts{-1};
    std::mutex mutex;
    std::optional<platform::Error> startFailure;
    void frame(recorder::CaptureTrack track, const platform::SampleBuffer& f) override {
      if (track == recorder::CaptureTrack::systemAudio) {
        ++audioBuffers;
        return;
      }
      ++frames;
      int64_t expected = -1;
      firstPts.compare_exchange_strong(expected, f.presentationTime().nanoseconds());
      lastPts = f.presentationTime().nanoseconds();
    }
    void started(recorder::CaptureTrack track) override {
      if (track == recorder::CaptureTrack::screen) ++firstFrames;
    }
    void failed(recorder::CaptureTrack, const platform::Error& error) override {
      if (error.is(platform::ReelhouseCode::screenStopped)) {
        ++stops;
        return;
      }
      std::lock_guard lock(mutex);
      startFailure = error;
    }
    void dropped(recorder::CaptureTrack, std::string_view) override {}
  };
  auto counts = std::make_shared<Counts>();
  Counts& c = *counts;
  recorder::ScreenSource source(recorder::ScreenCaptureBackend::system());

  const auto started = std::chrono::steady_clock::now();
  const double cpuBefore = cpuSeconds();
  source.start({displayID, crop, args.flag("system-audio")}, counts);
  source.drain();
  {
    std::lock_guard lock(c.mutex);
    if (c.startFailure) return harness::fail(c.startFailure->message());
  }
  // --frames N: until N frames have come, with --seconds as the limit.
  const int64_t wanted = args.integer("frames", 0, 0, 1'000'000'000);
  harness::runUntilStopped(args, 2, [&] { return wanted > 0 && c.frames.load() >= wanted; });
  source.stop();
  source.drain();
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The rate between the first and the last frame's capture times.
  const double span = double(c.lastPts - c.firstPts) / 1e9;
  Json out;
  out["displayID"] = displayID;
  out["outputSize"] = sizeJson(source.outputSize());
  out["frames"] = c.frames.load();
  out["framesPerSecond"] = c.frames > 1 && span > 0 ? double(c.frames - 1) / span : 0.0;
  out["firstFrameReports"] = c.firstFrames.load();
  out["stoppedReports"] = c.stops.load();
  if (const auto& g = source.geometry())
    out["geometry"] = {{"displayID", g->displayID},
                       {"scale", g->scale},
                       {"displayBoundsPx", rectJson(g->displayBoundsPx)},
                       {"sourceRectPx", rectJson(g->sourceRectPx)}};
  if (args.flag("system-audio")) out["audioBuffers"] = c.audioBuffers.load();
  out["seconds"] = wall;
  out["cpuSeconds"] = cpu;
  out["cpuPercentOfOneCore"] = 100.0 * cpu / wall;
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int screenshot(harness::Args& args) {
  const std::string outPath = args.option("out", "");
  if (outPath.empty()) throw harness::UsageError("screenshot needs --out <file.png>");
  auto shot = recorder::ScreenshotCapture::display(chosenDisplay(args), args.number("scale", 1),
                                                   *recorder::ScreenCaptureBackend::system());
  if (!shot) return harness::fail("screenshot failed");
  const auto png = platform::encodePng(*shot->image);
  platform::atomicWrite(outPath, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  Json out{
      {"out", outPath}, {"width", shot->image->width()}, {"height", shot->image->height()}, {"scale", shot->scale}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

const harness::HarnessCommand kScreen{
    "screen", "screen --seconds <s> [--frames <n>] [--display <id>] [--crop x,y,w,h] [--system-audio]", screen};
const harness::HarnessCommand kScreenshot{"screenshot", "screenshot --out <file.png> [--display <id>] [--scale <s>]",
                                          screenshot};

}  // namespace
