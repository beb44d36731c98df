#include "recorder/core/take/filmstrip.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/media/decode/frame_grabber.h"
#include "platform/media/image/jpeg_image.h"
#include "platform/media/image/scaler.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::Error;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::PixelBufferRef;

namespace {

constexpr int32_t kTimescale = 600;
constexpr double kPosterBright = 0.06;

// The text the platform gives errors that carry no description of their own.
Error undescribed(platform::FilmstripCode code) {
  return Error(code, "The operation couldn\u2019t be completed. (Filmstrip error " +
                         std::to_string(static_cast<int>(code)) + ".)");
}

// Runs a JPEG encoding and tells its failures as the filmstrip's own; other errors (a picture's
// decoding) go on as they are.
std::vector<uint8_t> jpeg(const std::function<std::vector<uint8_t>()>& encode) {
  try {
    return encode();
  } catch (const Error& e) {
    if (e.is(platform::JpegCode::cannotCreateEncoder)) throw undescribed(platform::FilmstripCode::cannotCreateEncoder);
    if (e.is(platform::JpegCode::encodingFailed)) throw undescribed(platform::FilmstripCode::encodingFailed);
    throw;
  }
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Draws `picture` into the tile at (`left`, `top`) of `sheet`: scaled to fit 160×90, centred, the
// target rectangle rounded outward to whole pixels.
void drawTile(PixelBuffer& sheet, int left, int top, const PixelBuffer& picture, platform::Scaler& scaler) {
  const double w = picture.width(), h = picture.height();
  const double s = std::min(Filmstrip::kTileWidth / w, Filmstrip::kTileHeight / h);
  const double rx = (Filmstrip::kTileWidth - w * s) / 2, ry = (Filmstrip::kTileHeight - h * s) / 2;
  const int x0 = static_cast<int>(std::floor(rx)), y0 = static_cast<int>(std::floor(ry));
  const int x1 = static_cast<int>(std::ceil(rx + w * s)), y1 = static_cast<int>(std::ceil(ry + h * s));
  auto tile = PixelBuffer::make(platform::PixelFormat::BGRA, std::max(1, x1 - x0), std::max(1, y1 - y0));
  if (!scaler.scale(picture, *tile)) return;
  for (int y = std::max(0, y0); y < std::min(Filmstrip::kTileHeight, y1); ++y)
    std::copy_n(tile->data() + static_cast<size_t>(y - y0) * tile->stride() + (std::max(0, x0) - x0) * 4,
                static_cast<size_t>(std::min(Filmstrip::kTileWidth, x1) - std::max(0, x0)) * 4,
                sheet.data() + static_cast<size_t>(top + y) * sheet.stride() + (left + std::max(0, x0)) * 4);
}

struct Strip {
  std::vector<uint8_t> jpeg;
  Filmstrip::Sheet layout;
};

// The sheet goes into its JPEG one row of tiles at a time: a long movie's sheet (up to 3200 ×
// 65,430 pixels) is never held whole.
Strip strip(const std::filesystem::path& movie, double d) {
  const Filmstrip::Sheet layout = Filmstrip::sheet(d);
  PixelBufferRef band = PixelBuffer::make(platform::PixelFormat::BGRA, layout.width(), Filmstrip::kTileHeight);
  // Each tile takes the keyframe within half a second after its time when there is one (a take's
  // movies have one every half second), so a tile costs one decoded frame, not a second of them.
  const MediaTime half(kTimescale / 2, kTimescale);
  platform::FrameGrabber grabber(
      movie, {.toleranceAfter = half, .maximumWidth = 320, .maximumHeight = 180, .keyframeWithin = half});
  platform::Scaler scaler;
  const auto times = Filmstrip::tileTimes(d);
  int drawnRow = -1;
  auto row = [&](int y) -> const uint8_t* {
    if (const int tileRow = y / Filmstrip::kTileHeight; tileRow != drawnRow) {
      for (int line = 0; line < band->height(); ++line) {
        auto* pixels = reinterpret_cast<uint32_t*>(band->data() + static_cast<size_t>(line) * band->stride());
        std::fill_n(pixels, band->width(), 0xff000000u);  // opaque black
      }
      for (int col = 0; col < layout.cols; ++col) {
        const size_t i = static_cast<size_t>(tileRow) * layout.cols + col;
        if (i >= times.size()) break;
        auto image = grabber.imageAt(times[i]);
        if (!image || !image->pixels) continue;  // the tile stays black
        drawTile(*band, col * Filmstrip::kTileWidth, 0, *image->pixels, scaler);
      }
      drawnRow = tileRow;
    }
    return band->data() + static_cast<size_t>(y % Filmstrip::kTileHeight) * band->stride();
  };
  return {jpeg([&] { return platform::encodeJpeg(layout.width(), layout.height(), row, 0.7); }), layout};
}

struct Poster {
  PixelBufferRef picture;
  double atS;
};

Poster poster(const std::filesystem::path& movie, double d) {
  platform::FrameGrabber grabber(movie, {.toleranceAfter = MediaTime(kTimescale / 4, kTimescale),
                                         .maximumWidth = Filmstrip::kPosterWidth,
                                         .maximumHeight = 5120});
  std::optional<Poster> best;
  double bestLuma = -1;
  for (MediaTime t : Filmstrip::posterCandidates(d)) {
    auto image = grabber.imageAt(t);
    if (!image || !image->pixels) continue;
    const double l = Filmstrip::luma(*image->pixels);
    if (l > kPosterBright) return {Filmstrip::scaled(image->pixels, Filmstrip::kPosterWidth), t.seconds()};
    if (!best || l > bestLuma) {
      best = Poster{image->pixels, t.seconds()};
      bestLuma = l;
    }
  }
  if (!best) throw Error(platform::FilmstripCode::noPosterFrame, "No poster frame");
  return {Filmstrip::scaled(best->picture, Filmstrip::kPosterWidth), best->atS};
}

void writeAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  platform::atomicWrite(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Shortest decimal that reads back as `v`, with at least one fractional digit (2.0, 0.45).
std::string shortestDecimal(double v) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  std::string s(text, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Filmstrip::Sheet Filmstrip::sheet(double d) {
  // 10^12 seconds bounds what follows (times and counts stay in range); no movie is that long.
  d = std::clamp(std::isfinite(d) ? d : 0.0, 0.0, 1e12);
  constexpr double kMaxTiles = static_cast<double>(kMaxRows) * kMaxColumns;
  // A tile a second while the sheet fits, else the fewest whole seconds between tiles that fit.
  const double every = std::max(1.0, std::ceil(d / kMaxTiles));
  Sheet s;
  s.everyMs = static_cast<int64_t>(every) * 1000;
  s.count = std::max(1, static_cast<int>(std::floor((d - 0.001) / every)) + 1);
  s.cols = std::min(s.count, kMaxColumns);
  s.rows = (s.count + s.cols - 1) / s.cols;
  return s;
}

std::vector<MediaTime> Filmstrip::tileTimes(double d) {
  const Sheet layout = sheet(d);
  const double every = static_cast<double>(layout.everyMs) / 1000;
  const double last = std::max(d - 0.05, 0.0);
  std::vector<MediaTime> times;
  for (int i = 0; i < layout.count; ++i)
    times.push_back(MediaTime::fromSeconds(std::min<double>(i * every, last), kTimescale));
  return times;
}

std::vector<MediaTime> Filmstrip::posterCandidates(double d) {
  const double e = std::max(d - 0.05, 0.0);
  std::vector<MediaTime> times;
  for (double c : {std::min(e, 2.0), std::min(e, 4.0), std::min(e, 1.0), std::min(e, 8.0), std::min(e, d / 2), 0.0}) {
    MediaTime t = MediaTime::fromSeconds(c, kTimescale);
    if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
  }
  return times;
}

std::string Filmstrip::description(int count, int64_t everyMs) {
  nlohmann::json j = {{"cols", std::min(count, kMaxColumns)},
                      {"count", count},
                      {"everyMs", everyMs},
                      {"tileH", kTileHeight},
                      {"tileW", kTileWidth}};
  return j.dump();
}

double Filmstrip::luma(const PixelBuffer& picture) {
  // A 16×16 box-filtered thumbnail, averaged: each cell is the mean of the pixels it covers.
  const int w = picture.width(), h = picture.height();
  if (picture.format() != platform::PixelFormat::BGRA || w <= 0 || h <= 0) return 1.0;
  double sum = 0;
  for (int cy = 0; cy < 16; ++cy)
    for (int cx = 0; cx < 16; ++cx) {
      const int x0 = cx * w / 16, x1 = std::max(x0 + 1, (cx + 1) * w / 16);
      const int y0 = cy * h / 16, y1 = std::max(y0 + 1, (cy + 1) * h / 16);
      double cell = 0;
      for (int y = y0; y < std::min(y1, h); ++y)
        for (int x = x0; x < std::min(x1, w); ++x) {
          const uint8_t* p = picture.data() + static_cast<size_t>(y) * picture.stride() + x * 4;
          cell += 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
        }
      sum += cell / ((std::min(y1, h) - y0) * (std::min(x1, w) - x0));
    }
  return sum / 256 / 255;
}

PixelBufferRef Filmstrip::scaled(const PixelBufferRef& picture, int width) {
  if (picture->width() == width) return picture;
  const int height = static_cast<int>(std::lround(static_cast<double>(width) * picture->height() / picture->width()));
  PixelBufferRef out = platform::scaled(*picture, width, height);
  return out ? out : picture;
}

Filmstrip::Result Filmstrip::make(const std::filesystem::path& movie, const std::string& base,
                                  const std::filesystem::path& outDir) {
  std::optional<platform::FrameGrabber> probe;
  probe.emplace(movie);
  double d = probe->duration().seconds();
  if (!std::isfinite(d) || d <= 0 || !probe->hasVideo())
    throw Error(platform::FilmstripCode::noVideo, "No video in " + movie.filename().string());
  // A header may claim far more time than the samples hold: the sheet is sized by what is there.
  if (const MediaTime end = probe->indexedVideoEnd(); end.isNumeric() && d > end.seconds() + 1) {
    trace("Filmstrip " + base + ": the movie claims " + std::to_string(d) + " s but its video ends at " +
          std::to_string(end.seconds()) + " s");
    d = end.seconds();
  }
  probe.reset();

  Result result;
  auto start = std::chrono::steady_clock::now();
  Strip sheet = strip(movie, d);
  result.count = sheet.layout.count;
  result.filmstripBytes = static_cast<int64_t>(sheet.jpeg.size());
  result.filmstripMs = msSince(start);

  start = std::chrono::steady_clock::now();
  Poster found = poster(movie, d);
  std::vector<uint8_t> posterJpeg = jpeg([&] { return platform::encodeJpeg(*found.picture, 0.85); });
  result.posterBytes = static_cast<int64_t>(posterJpeg.size());
  result.posterMs = msSince(start);
  result.posterAtS = found.atS;

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) throw Error::fromErrno(ec.value(), "Could not create " + outDir.string());
  writeAtomically(outDir / (base + "_filmstrip.jpg"), sheet.jpeg);
  writeAtomically(outDir / (base + "_poster.jpg"), posterJpeg);
  platform::atomicWrite(outDir / (base + "_filmstrip.json"), description(sheet.layout.count, sheet.layout.everyMs));
  return result;
}

std::string Filmstrip::successLine(const std::string& base, const Result& r, int64_t totalMs) {
  return "Filmstrip " + base + ": " + std::to_string(r.count) + " tiles " + std::to_string(r.filmstripBytes / 1024) +
         " KB in " + std::to_string(r.filmstripMs) + " ms, poster " + std::to_string(r.posterBytes / 1024) + " KB @" +
         shortestDecimal(r.posterAtS) + "s in " + std::to_string(r.posterMs) + " ms, total " + std::to_string(totalMs) +
         " ms";
}

void Filmstrip::makeInBackground(const std::filesystem::path& movie, const std::string& base,
                                 const std::filesystem::path& dir) {
  platform::BackgroundWork::shared().run("filmstrip", [movie, base, dir] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // utility: behind the recorder's own work
    const auto start = std::chrono::steady_clock::now();
    try {
      Result r = make(movie, base, dir);
      trace(successLine(base, r, msSince(start)));
    } catch (const std::exception& e) {
      trace("Filmstrip " + base + " failed: " + e.what());
    }
  });
}

}  // namespace recorder
