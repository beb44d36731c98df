// mediafit's probe: whether the first video track needs normalising before the editor can use
// it, and why, from what the file says about the track.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/media/decode/video_track_info.h"

namespace mediafit {

struct Probe {
  bool needs = false;
  // In this order: rotation ("rotated 90°"), "mirrored", "BT.2020 colour", "Dolby Vision", "HDR",
  // bit depth ("10-bit").
  std::vector<std::string> reasons;
  int64_t w = 0, h = 0;  // display size: the natural size through the transform
  int64_t rotation = 0;  // whole degrees, -180…180
  bool hdr = false;
  int64_t bits = 8;
  std::string codec;  // four characters, "?" when the codec is unknown
};

Probe probeOf(const platform::VideoTrackInfo& track);

// A four-character code as text, most significant byte first. Bytes from 0x80 up are taken as
// the Latin-1 characters they name, so the text is always valid UTF-8.
std::string fourccText(uint32_t code);

// The probe mode's result line.
nlohmann::json probeLine(const Probe& probe);

}  // namespace mediafit
