#include "tools/headfinder/frame_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace headfinder {

namespace {
uint8_t lumaAt(const platform::PixelBuffer& f, int x, int y) {
  return f.data(0)[static_cast<size_t>(y) * f.stride(0) + x];
}
}  // namespace

std::vector<double> lumaGrid(const platform::PixelBuffer& frame, bool sideways) {
  if (frame.planes() < 1 || !frame.data(0)) return {};
  const int w = frame.width(), h = frame.height();
  const int rows = sideways ? 16 : 9, columns = sideways ? 9 : 16;
  std::vector<double> grid;
  grid.reserve(144);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const int y0 = h * i / rows, y1 = h * (i + 1) / rows, x0 = w * j / columns, x1 = w * (j + 1) / columns;
      double sum = 0;
      int count = 0;
      for (int y = y0; y < y1; y += 4)
        for (int x = x0; x < x1; x += 4, ++count) sum += lumaAt(frame, x, y);
      grid.push_back(count > 0 ? sum / count / 255 : 0);
    }
  }
  return grid;
}

double meanLuma(const platform::PixelBuffer& frame) {
  if (frame.planes() < 1 || !frame.data(0)) return 0.5;
  const int w = frame.width(), h = frame.height();
  if (h <= 0) return 0.5;
  const int xStep = w >= 48 ? w / 48 : 1;
  const int yStart = h >= 48 ? h / 96 : 0, yStep = h >= 48 ? h / 48 : 1;
  double sum = 0;
  int count = 0;
  for (int y = yStart; y < h; y += yStep)
    for (int x = xStep / 2; x < w; x += xStep, ++count) sum += lumaAt(frame, x, y);
  return count > 0 ? sum / count / 255 : 0.5;
}

void EdgeMaps::add(const platform::PixelBuffer& frame) {
  const int w = frame.width(), h = frame.height();
  if (w < 2 * kColumns || h < 2 * kRows) return;
  const int ch = h / kRows;
  for (int b = 0; b < kRows; ++b) {
    const int y0 = h * b / kRows, y1 = h * (b + 1) / kRows;
    const int scanRow = y0 + ch / 2;
    const int yFrom = std::min(y0, h - 2), yTo = std::min(y1, h - 1);
    for (int r = 0; r < kColumns; ++r) {
      const int x0 = w * r / kColumns, x1 = std::min(w * (r + 1) / kColumns, w - 1);
      const int scanColumn = x0 + (x1 - x0) / 2;
      int v = 0, hs = 0;
      for (int x = x0; x < x1; ++x)
        v = std::max(v, std::abs(lumaAt(frame, x + 1, scanRow) - lumaAt(frame, x, scanRow)));
      for (int y = yFrom; y < yTo; ++y)
        hs = std::max(hs, std::abs(lumaAt(frame, scanColumn, y + 1) - lumaAt(frame, scanColumn, y)));
      vertical[b * kColumns + r] += v;
      horizontal[b * kColumns + r] += hs;
    }
  }
  ++frames;
}

void CutDetector::addFrame(const std::vector<double>& grid, double ms) {
  if (!previous_.empty() && previous_.size() == grid.size() && !grid.empty()) {
    double sum = 0;
    size_t changed = 0;
    for (size_t j = 0; j < grid.size(); ++j) {
      const double diff = std::fabs(grid[j] - previous_[j]);
      sum += diff;
      if (diff > 0.08) ++changed;
    }
    const double d = sum / grid.size();
    if (d > 0.07 && double(changed) / grid.size() > 0.45) {
      cuts_.push_back(std::llround(ms));
    } else if (dPrev_ > 0.012 && dPrev_ > 4 * std::max(d, dPrev2_) &&
               (cuts_.empty() || std::fabs(double(cuts_.back()) - msPrev_) > 300)) {
      cuts_.push_back(std::llround(msPrev_));
    }
    dPrev2_ = dPrev_;
    dPrev_ = d;
    msPrev_ = ms;
  }
  previous_ = grid;
}

}  // namespace headfinder
