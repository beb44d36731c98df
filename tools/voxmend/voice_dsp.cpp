#include "tools/voxmend/voice_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VoiceDSP {

namespace {

double levelDb(double meanSquare) { return 10.0 * std::log10(std::max(meanSquare, 1e-12)); }
double loudnessOf(double meanSquare) { return levelDb(meanSquare) - 0.691; }

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// The window minus its mean, scaled to unit length; empty when it does not vary.
std::vector<float> norm(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x;
  const float m = sum / static_cast<float>(v.size());
  std::vector<float> out(v.size());
  float squares = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    out[i] = v[i] - m;
    squares += out[i] * out[i];
  }
  const float length = std::sqrt(squares);
  if (!(length > 1e-9f)) return {};
  for (float& x : out) x /= length;
  return out;
}

}  // namespace

void Blocks::add(std::span<const float> samples) {
  for (float x : samples) {
    double y = k.process(x);
    sum += y * y;
    if (++n == blockFrames) {
      meanSquares.push_back(sum / blockFrames);
      sum = 0;
      n = 0;
    }
  }
}

std::vector<double> Blocks::all() const {
  std::vector<double> blocks = meanSquares;
  if (n > 4800) blocks.push_back(sum / n);
  return blocks;
}

std::optional<double> loudnessDb(const std::vector<double>& blockMeanSquares) {
  std::vector<double> loud;
  for (double z : blockMeanSquares)
    if (loudnessOf(z) > -70) loud.push_back(z);
  if (loud.empty()) return std::nullopt;
  const double threshold = loudnessOf(mean(loud)) - 10;
  std::vector<double> kept;
  for (double z : loud)
    if (loudnessOf(z) > threshold) kept.push_back(z);
  if (kept.empty()) return std::nullopt;
  return loudnessOf(mean(kept));
}

double gainDb(std::optional<double> loudness) {
  if (!loudness) return 0;
  return std::clamp(targetDb - *loudness, -12.0, 24.0);
}

Compressor::Compressor(double gainDb) : gain(static_cast<float>(std::pow(10.0, gainDb / 20))) {}

double Compressor::reductionDb(double levelDb) {
  const double o = levelDb + 28;
  if (o <= -4) return 0;
  if (o >= 4) return o * 0.5;
  return (o + 4) * ((o + 4) * 0.5) * 0.0625;
}

double Compressor::expansionDb(double levelDb) {
  if (levelDb >= -48) return 0;
  return std::max((levelDb + 48) * 2, -14.0);
}

void Compressor::process(std::span<float> samples) {
  for (float& x : samples) {
    const double c = static_cast<double>(gain * x);
    const double c2 = c * c;
    level += (c2 - level) * (level < c2 ? attack : release);
    const double r = reductionDb(levelDb(level));
    const double e = c * std::pow(10.0, -r / 20);
    const double e2 = e * e;
    gate += (e2 - gate) * (gate < e2 ? gateAttack : gateRelease);
    const double xe = expansionDb(levelDb(gate));
    gateGain += (std::pow(10.0, xe / 20) - gateGain) * gainSmooth;
    x = static_cast<float>(e * gateGain);
  }
}

namespace {

constexpr int kPhases = 4;
constexpr int kTaps = Limiter::interpolationTaps;

// Windowed-sinc weights that interpolate a point k/4 of a sample after the sixth newest of 12
// samples (k = 1, 2, 3), oldest sample first.
struct Interpolator {
  float weights[kPhases - 1][kTaps];
  Interpolator() {
    for (int k = 1; k < kPhases; ++k) {
      const double t = k / double(kPhases);
      for (int j = 0; j < kTaps; ++j) {
        const double d = t - (j - (kTaps / 2 - 1));  // distance from the sample, in samples
        const double sinc = std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / (kTaps / 2));
        weights[k - 1][j] = static_cast<float>(sinc * window);
      }
    }
  }
};
const Interpolator kInterpolator;

}  // namespace

Limiter::Limiter(double gainDb)
    : gain(static_cast<float>(std::pow(10.0, gainDb / 20))),
      delayed(lookahead, 0.0f),
      needs(lookahead, 1.0f),
      recent(kTaps, 0.0f) {}

void Limiter::process(std::span<float> samples) {
  for (float& x : samples) {
    const float b = delayed[pos], c = needs[pos];
    const float e = gain * x;
    delayed[pos] = e;
    float need = std::abs(e) > ceiling ? ceiling / std::abs(e) : 1.0f;
    needs[pos] = need;
    // The peak between the 6th and 5th newest samples, which are still in the delay line.
    const int at = static_cast<int>(frame % kTaps);
    recent[static_cast<size_t>(at)] = e;
    float between = 0;
    for (const auto& phase : kInterpolator.weights) {
      float v = 0;
      for (int j = 0; j < kTaps; ++j) v += phase[j] * recent[static_cast<size_t>((at + 1 + j) % kTaps)];
      between = std::max(between, std::abs(v));
    }
    if (between > ceiling) {
      const float interSample = ceiling / between;
      for (int back : {kTaps / 2, kTaps / 2 - 1}) {
        float& n = needs[static_cast<size_t>((pos + lookahead - back) % lookahead)];
        n = std::min(n, interSample);
      }
      need = std::min(need, interSample);
    }
    pos = (pos + 1) % lookahead;
    while (queue.size() > head && need <= queue.back().second) queue.pop_back();
    queue.emplace_back(frame, need);
    while (queue[head].first <= frame - lookahead) ++head;
    if (head > 4096) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    ++frame;
    const float t = queue[head].second;
    if (t < g) g += (g - t) * (-1.0f / 60.0f);
    else g += (t - g) * release;
    x = b * std::min(c, g);
  }
}

std::optional<int> lag(std::span<const float> input, std::span<const float> output, int bin, int maxLag, int minLag) {
  const size_t m = static_cast<size_t>(maxLag / bin);
  const size_t n = std::min(input.size(), output.size());
  if (2 * m >= n) return std::nullopt;
  const size_t w = n - m;
  const std::vector<float> a = norm(input.first(w));
  if (a.empty()) return std::nullopt;
  std::optional<size_t> best;
  float bestScore = 0;
  for (size_t i = static_cast<size_t>(std::max(minLag, 0) / bin); i <= m; ++i) {
    const std::vector<float> s = norm(output.subspan(i, w));
    if (s.empty()) continue;
    float score = 0;
    for (size_t j = 0; j < w; ++j) score += a[j] * s[j];
    if (!best || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (!best || !(bestScore > 0.5f)) return std::nullopt;
  return static_cast<int>(*best) * bin;
}

}  // namespace VoiceDSP
