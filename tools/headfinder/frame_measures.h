// What headfinder measures on every decoded frame (a luma grid for shot cuts) and on every
// sampled one (mean luma, edge strengths). Frames are NV12 or I420: only the luma plane is read,
// always through its stride.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/buffers/pixel_buffer.h"

namespace headfinder {

// 9 rows of 16 cells of the picture as shown, each the mean of every 4th pixel of every 4th row
// of the cell / 255, row by row from the top. A frame stored `sideways` (shown a quarter turn
// round) is read as 16 rows of 9 cells: the same parts of the picture, in another order, which
// is all that comparing the grids of one movie's frames needs.
std::vector<double> lumaGrid(const platform::PixelBuffer& frame, bool sideways = false);

// The mean of about 48 × 48 evenly spread luma bytes / 255; 0.5 when nothing was read.
double meanLuma(const platform::PixelBuffer& frame);

// Per cell of a 320 × 180 grid, the sums over frames of the cell's strongest horizontal and
// vertical luma step. Frames below 640 × 360 are not counted.
struct EdgeMaps {
  static constexpr int kColumns = 320, kRows = 180;
  std::vector<double> vertical = std::vector<double>(kColumns * kRows);    // horizontal steps
  std::vector<double> horizontal = std::vector<double>(kColumns * kRows);  // vertical steps
  int64_t frames = 0;
  void add(const platform::PixelBuffer& frame);
};

// Shot cuts from the luma grids of consecutive frames: a hard change of most cells, or one pair
// of frames whose difference stands out from the pairs around it.
class CutDetector {
 public:
  void addFrame(const std::vector<double>& grid, double ms);
  const std::vector<int64_t>& cuts() const { return cuts_; }

 private:
  std::vector<int64_t> cuts_;
  std::vector<double> previous_;
  double dPrev_ = 0, dPrev2_ = 0, msPrev_ = 0;
};

}  // namespace headfinder
