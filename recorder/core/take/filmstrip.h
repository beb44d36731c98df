// Filmstrip: the still pictures of a saved take. From the take's screen movie it writes, beside
// the take, "<base>_filmstrip.jpg" (one 160×90 tile per second of the movie, up to 20 tiles a row,
// row 0 at the top; for a take so long that the sheet would pass the JPEG format's largest side,
// a tile every few seconds instead, as "everyMs" says), "<base>_poster.jpg" (1280 pixels wide, the first of a few candidate frames
// that is not dark) and "<base>_filmstrip.json" (the sheet's layout).
//
// Threading: make() runs on the caller's thread and touches no shared state; makeInBackground
// returns at once and runs make on a low-priority thread of the process's background work
// (platform::BackgroundWork, which a quitting process drains first), tracing the outcome.
// Errors: platform::Error in the domain "Filmstrip" (1: no video, 2: no sheet bitmap, 4: no poster
// frame, 5: no JPEG encoder, 6: JPEG encoding failed); file and folder errors pass through.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/time/media_time.h"
#include "platform/media/buffers/pixel_buffer.h"

namespace recorder {

class Filmstrip {
 public:
  static constexpr int kTileWidth = 160;
  static constexpr int kTileHeight = 90;
  static constexpr int kMaxColumns = 20;
  static constexpr int kPosterWidth = 1280;
  // The JPEG format's largest side bounds the rows.
  static constexpr int kMaxRows = 65500 / kTileHeight;

  struct Result {
    int64_t count = 0;           // tiles in the sheet
    int64_t filmstripBytes = 0;  // size of the sheet's JPEG
    int64_t posterBytes = 0;     // size of the poster's JPEG
    int64_t filmstripMs = 0;     // making and encoding the sheet, whole ms
    int64_t posterMs = 0;        // finding, scaling and encoding the poster, whole ms
    double posterAtS = 0;        // the movie time the poster was asked for, in seconds
  };

  // The tile layout for a movie of `durationSeconds`.
  struct Sheet {
    int count = 0, cols = 0, rows = 0;
    int64_t everyMs = 1000;  // movie time between tiles: whole seconds
    int width() const { return cols * kTileWidth; }
    int height() const { return rows * kTileHeight; }
  };

  // Makes the three files in `outDir` (created with its parents when missing); blocks.
  static Result make(const std::filesystem::path& movie, const std::string& base, const std::filesystem::path& outDir);
  // Runs make in the background and traces one line when it ends.
  static void makeInBackground(const std::filesystem::path& movie, const std::string& base,
                               const std::filesystem::path& dir);

  static Sheet sheet(double durationSeconds);
  // Tile i shows second i (i × everyMs); the last may move back to 0.05 s before the end
  // (timescale 600).
  static std::vector<platform::MediaTime> tileTimes(double durationSeconds);
  // The poster's candidate times in the order they are tried, without repeats (timescale 600).
  static std::vector<platform::MediaTime> posterCandidates(double durationSeconds);
  // {"cols":…,"count":…,"everyMs":…,"tileH":90,"tileW":160}: compact, sorted keys.
  static std::string description(int count, int64_t everyMs = 1000);
  // Mean brightness (BT.709 weights) of a 16×16 thumbnail of a BGRA `picture`, from 0 to 1;
  // 1 when it cannot be measured (so the picture counts as bright).
  static double luma(const platform::PixelBuffer& picture);
  // `picture` scaled to `width` (height in proportion, halves away from zero); the same buffer
  // when it already has that width or cannot be scaled.
  static platform::PixelBufferRef scaled(const platform::PixelBufferRef& picture, int width);
  // The trace line of a successful run that took `totalMs`.
  static std::string successLine(const std::string& base, const Result& result, int64_t totalMs);
};

}  // namespace recorder
