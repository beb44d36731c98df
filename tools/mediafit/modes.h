// mediafit's four modes. Each returns its result line; progress goes to `output` on the way.
// The written modes write "<out>.part" and move it over the output only when it is complete, and
// refuse an output that is one of their inputs, so the user's files are never lost.
//
// Errors: platform::Error from the media layer or the output file; its message is the error line.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tools/common/json_line.h"
#include "tools/mediafit/command_line.h"

namespace mediafit {

nlohmann::json runProbe(const CommandLine& line);
nlohmann::json runNormalise(const CommandLine& line, tools::JsonLineOutput& output);
nlohmann::json runConform(const CommandLine& line, tools::JsonLineOutput& output);
nlohmann::json runMux(const CommandLine& line);

// The frame rate a normalised movie gets from its track's nominal rate: the rate rounded when it
// is above 1 (at most 240), else 30.
int normaliseFrameRate(double nominalFrameRate);

// H.264's average bit rate for conform: 0.12 bit per pixel and frame, at least 1.5 Mbit/s.
int64_t conformBitRate(int width, int height, int frameRate);

}  // namespace mediafit
