#include "tools/mediafit/probe.h"

#include <cmath>
#include <numbers>

#include "platform/core/data/json.h"

namespace mediafit {

namespace {
constexpr uint32_t code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}
}  // namespace

std::string fourccText(uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>(value >> shift);
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

Probe probeOf(const platform::VideoTrackInfo& track) {
  Probe p;
  const auto& t = track.transform;
  p.w = std::lround(std::fabs(t.a * track.naturalWidth + t.c * track.naturalHeight));
  p.h = std::lround(std::fabs(t.b * track.naturalWidth + t.d * track.naturalHeight));
  p.rotation = std::lround(std::atan2(t.b, t.a) * 180 / std::numbers::pi);
  if (p.rotation % 360 != 0) p.reasons.push_back("rotated " + std::to_string(p.rotation) + "\u00B0");
  if (t.a * t.d < t.b * t.c) p.reasons.push_back("mirrored");

  if (!track.fourcc && track.codecName.empty()) {
    p.codec = "?";
  } else {
    p.codec = track.fourcc ? fourccText(*track.fourcc) : track.codecName;
    const bool dolbyVision = track.fourcc == code("dvh1") || track.fourcc == code("dvhe");
    if (track.bt2020Primaries) p.reasons.push_back("BT.2020 colour");
    p.bits = track.bitsPerComponent ? *track.bitsPerComponent : dolbyVision ? 10 : 8;
    if (dolbyVision) p.reasons.push_back("Dolby Vision");
    if (dolbyVision || track.transfer != platform::TransferFunction::Other) {
      p.reasons.push_back("HDR");
      p.hdr = true;
    }
    if (p.bits > 8) p.reasons.push_back(std::to_string(p.bits) + "-bit");
  }
  p.needs = !p.reasons.empty();
  return p;
}

nlohmann::json probeLine(const Probe& p) {
  return {{"ok", true},   {"needs", p.needs}, {"reasons", p.reasons},
          {"width", p.w}, {"height", p.h},    {"rotation", p.rotation},
          {"hdr", p.hdr}, {"bits", p.bits},   {"codec", p.codec}};
}

}  // namespace mediafit
