// The head track that automatic framing follows: the samples' main faces with short gaps filled
// (1500 ms at most), smoothed with a Gaussian window of half a second, and held still while the
// face moves only a little; and the median face position of the whole video.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/headfinder/vision_step.h"

namespace headfinder {

struct SmoothRow {
  int64_t t = 0;                               // round(ms)
  std::optional<std::array<double, 3>> value;  // x, eye line, height (rounded to 4 decimals)
};

struct Spot {
  double x = 0, y = 0, eyeY = 0, h = 0;
};

// The Gaussian-weighted mean of the present values within `radius` of index i, or nothing when
// the value at i is absent.
std::optional<double> gauss(const std::vector<std::optional<double>>& values, size_t i, double sigma, int radius);

// The element at count / 2 of the sorted values (the upper middle one for an even count).
double median(std::vector<double> values);

std::vector<SmoothRow> smoothTrack(const std::vector<Sample>& samples, double fps);
std::optional<Spot> spotOf(const std::vector<Sample>& samples);

}  // namespace headfinder
