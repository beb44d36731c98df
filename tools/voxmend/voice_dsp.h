// VoiceDSP: the signal-processing blocks of voxmend, all on mono 32-bit float samples at 48 kHz:
// a biquad, the BS.1770 K-weighting, a meter of K-weighted 400 ms blocks, gated loudness, the
// gain rule towards -16 dB, a compressor with a downward expander, a look-ahead peak limiter and
// the latency search that lines up two envelopes.
//
// Every block keeps its state between calls, so feeding a signal in chunks gives exactly what
// feeding it at once gives. Nothing here fails: a result that cannot be had is std::nullopt.
// Threading: plain values, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace VoiceDSP {

inline constexpr double sampleRate = 48000;
inline constexpr int blockFrames = 19200;  // 400 ms
inline constexpr double targetDb = -16;
inline constexpr float ceiling = 0.794f;  // about -2 dBFS

// Direct form I; a0 is 1.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  Biquad() = default;
  Biquad(double b0_, double b1_, double b2_, double a1_, double a2_) : b0(b0_), b1(b1_), b2(b2_), a1(a1_), a2(a2_) {}
  double process(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The BS.1770 pre-filter (a high shelf) and RLB high-pass, for 48 kHz.
struct KWeighting {
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
  Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  double process(float x) { return highPass.process(shelf.process(static_cast<double>(x))); }
};

// Mean squares of K-weighted, non-overlapping 400 ms blocks.
struct Blocks {
  std::vector<double> meanSquares;  // finished blocks
  double sum = 0;                   // of the open block
  int n = 0;                        // samples in the open block
  KWeighting k;

  void add(std::span<const float> samples);
  // The finished blocks, plus the open one when it holds more than 100 ms.
  std::vector<double> all() const;
};

// Gated loudness (absolute gate -70, relative gate -10) of block mean squares, in dB.
std::optional<double> loudnessDb(const std::vector<double>& blockMeanSquares);
// The gain towards targetDb, clamped to -12 ... +24 dB; 0 without a loudness.
double gainDb(std::optional<double> loudness);

// Gain, then a 2:1 soft-knee compressor at -28 dB and a downward expander below -48 dB.
struct Compressor {
  float gain;
  double level = 0;                     // smoothed mean square seen by the compressor
  double gate = 0;                      // smoothed mean square seen by the expander
  double gateGain = 1;                  // smoothed expander gain, linear
  float attack = 0.00104112434f;        // 20 ms
  float release = 0.0000520819776f;     // 400 ms
  float gateAttack = 0.0069203875f;     // 3 ms
  float gateRelease = 0.000138879244f;  // 150 ms
  float gainSmooth = 0.00415799813f;    // 5 ms

  explicit Compressor(double gainDb);
  void process(std::span<float> samples);
  static double reductionDb(double levelDb);
  static double expansionDb(double levelDb);
};

// Gain, then a peak limiter at `ceiling` that looks 240 samples ahead: the output is the input
// delayed by `lookahead` samples, and no output sample exceeds the ceiling. Peaks between samples
// count too: the signal is interpolated at four times the rate (as a true-peak meter does), and
// the two samples around an interpolated peak above the ceiling are turned down with it.
struct Limiter {
  static constexpr int lookahead = 240;         // 5 ms
  static constexpr int interpolationTaps = 12;  // per phase; the interpolator lags 6 samples

  float gain;
  float g = 1;                                   // smoothed gain
  float release = 0.00041657986f;                // 50 ms
  std::vector<float> delayed;                    // delay line
  std::vector<float> needs;                      // gain each delayed sample needs
  int pos = 0;                                   // ring position in delayed and needs
  std::vector<std::pair<int64_t, float>> queue;  // monotonic queue of (frame, need)
  size_t head = 0;                               // first live entry of queue
  int64_t frame = 0;                             // samples processed
  std::vector<float> recent;                     // the newest gained samples, a ring of interpolationTaps

  explicit Limiter(double gainDb);
  void process(std::span<float> samples);
};

// The lag (in samples) at which `output` best matches `input`, two envelopes of `bin` samples per
// value, searched from `minLag` to `maxLag`; nothing when the envelopes are too short or do not
// match. A periodic envelope (mains hum, a steady tone) matches itself at every period, so the
// range should hold no more than the delay expected.
std::optional<int> lag(std::span<const float> input, std::span<const float> output, int bin, int maxLag,
                       int minLag = 0);

}  // namespace VoiceDSP
