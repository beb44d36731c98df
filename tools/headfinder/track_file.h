// headfinder's track file: one JSON object ("version" 6) with the samples, people, bodies, the
// smoothed head track, the median face position, the shot cuts, the edge maps and whole-video
// figures, written through "<out>.part" and moved into place; and the summary line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/headfinder/frame_measures.h"
#include "tools/headfinder/smoothing.h"
#include "tools/headfinder/vision_step.h"

namespace headfinder {

// Everything one run found.
struct Analysis {
  std::filesystem::path input;
  int videoWidth = 0, videoHeight = 0;
  double durationMs = 0;
  double fps = 5;
  std::vector<Sample> samples;
  std::vector<std::vector<Person>> people;
  std::vector<std::vector<BodyRow>> bodies;
  std::vector<int64_t> cuts;
  EdgeMaps edges;
};

// v rounded to 3 decimals, halves away from zero.
double r3(double v);

// One byte per sum: the sum averaged over `frames` (taken as 1 below 2), rounded, at most 255;
// in standard base64 without line breaks.
std::string edgeB64(const std::vector<double>& sums, int64_t frames);

// The track file's object; "ms" is `elapsedMs`.
nlohmann::json trackFile(const Analysis& analysis, int64_t elapsedMs);

// The summary line for a track file.
nlohmann::json summaryLine(const nlohmann::json& track);

// Serialises `track` and writes it to `output` through "<output>.part", creating missing folders.
// Throws platform::Error(HeadfinderCode::cannotWrite, "Couldn't write <output>: …") on failure.
void writeTrackFile(const std::filesystem::path& output, const std::filesystem::path& input,
                    const nlohmann::json& track);

}  // namespace headfinder
