#include "tools/headfinder/smoothing.h"

#include <algorithm>
#include <cmath>

namespace headfinder {

namespace {
constexpr double kLongestGapMs = 1500;
double round4(double v) { return std::round(v * 10000) / 10000; }
}  // namespace

std::optional<double> gauss(const std::vector<std::optional<double>>& values, size_t i, double sigma, int radius) {
  if (!values[i]) return std::nullopt;
  double sum = 0, weights = 0;
  for (int d = -radius; d <= radius; ++d) {
    const long k = static_cast<long>(i) + d;
    if (k < 0 || k >= static_cast<long>(values.size()) || !values[k]) continue;
    const double weight = std::exp(-double(d) * d / (2 * sigma * sigma));
    sum += weight * *values[k];
    weights += weight;
  }
  return sum / weights;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<SmoothRow> smoothTrack(const std::vector<Sample>& samples, double fps) {
  const size_t n = samples.size();
  std::vector<std::optional<double>> fx(n), fe(n), fh(n);
  for (size_t i = 0; i < n; ++i)
    if (const auto& f = samples[i].face) fx[i] = f->x, fe[i] = f->eyeY, fh[i] = f->h;

  auto ms = [&](size_t i) { return samples[i].ms; };
  for (size_t i = 0; i < n;) {
    if (fx[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !fx[j]) ++j;
    auto fill = [&](size_t k, size_t from) { fx[k] = fx[from], fe[k] = fe[from], fh[k] = fh[from]; };
    if (i == 0 && j < n) {
      if (ms(j) - ms(0) <= kLongestGapMs)
        for (size_t k = 0; k < j; ++k) fill(k, j);
    } else if (i > 0 && j < n) {
      if (ms(j) - ms(i - 1) <= kLongestGapMs) {
        const double span = std::max(ms(j) - ms(i - 1), 1.0);
        for (size_t k = i; k < j; ++k) {
          const double t = (ms(k) - ms(i - 1)) / span;
          for (auto* f : {&fx, &fe, &fh}) (*f)[k] = *(*f)[i - 1] + t * (*(*f)[j] - *(*f)[i - 1]);
        }
      }
    } else if (i > 0 && j == n) {
      if (ms(n - 1) - ms(i - 1) <= kLongestGapMs)
        for (size_t k = i; k < n; ++k) fill(k, i - 1);
    }
    i = j;
  }

  const double sigma = fps * 0.5;
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<SmoothRow> rows;
  // The last smoothed row, while the rows run unbroken.
  std::array<double, 3> hold{};
  bool holding = false;
  for (size_t i = 0; i < n; ++i) {
    const int64_t t = std::llround(ms(i));
    const auto gx = gauss(fx, i, sigma, radius), ge = gauss(fe, i, sigma, radius), gh = gauss(fh, i, sigma, radius);
    if (!gx || !ge || !gh) {
      holding = false;
      rows.push_back({t, std::nullopt});
      continue;
    }
    std::array<double, 3> next{*gx, *ge, *gh};
    if (holding) {
      auto band = [](double g, double held) {
        if (std::fabs(g - held) <= 0.015) return held;
        return g > held ? g - 0.015 : g + 0.015;
      };
      next[0] = band(*gx, hold[0]);
      next[1] = band(*ge, hold[1]);
      next[2] = std::fabs(*gh - hold[2]) > 0.04 * hold[2] ? *gh : hold[2];
    }
    hold = next;
    holding = true;
    rows.push_back({t, std::array<double, 3>{round4(next[0]), round4(next[1]), round4(next[2])}});
  }
  return rows;
}

std::optional<Spot> spotOf(const std::vector<Sample>& samples) {
  std::vector<double> xs, ys, es, hs;
  for (const Sample& s : samples)
    if (s.face) xs.push_back(s.face->x), ys.push_back(s.face->y), es.push_back(s.face->eyeY), hs.push_back(s.face->h);
  if (xs.empty()) return std::nullopt;
  return Spot{median(xs), median(ys), median(es), median(hs)};
}

}  // namespace headfinder
