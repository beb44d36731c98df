// The first pass: decode, isolate the voice, equalise, and measure the loudness blocks and the
// processing delay on the way to the first-pass file.
#include <unistd.h>

#include <cmath>
#include <numbers>

#include "platform/core/error.h"
#include "tools/voxmend/voxmend.h"

namespace Voxmend {

namespace {

constexpr int kRenderFrames = 4096;
constexpr int kTailFrames = 24000;
constexpr int kEnvelopeWindow = 48;
constexpr size_t kEnvelopeLimit = 20000;
constexpr int kMaxLagFrames = 24000;
// How far the delay found may stray from the one the nodes report: the search lines up 1 ms
// envelopes, and a room tone of mains hum or any steady tone repeats every few milliseconds, so a
// wider search can lock onto a later period of the noise instead of the voice.
constexpr int kLagSlack = 2 * kEnvelopeWindow;

// Means of |x| over consecutive 1 ms windows, the first 20 s only. Windows run on across the
// chunks a signal arrives in, so the envelope keeps the signal's own time axis.
class Envelope {
 public:
  Envelope() { values_.reserve(kEnvelopeLimit); }
  void add(std::span<const float> samples) {
    for (float x : samples) {
      if (values_.size() >= kEnvelopeLimit) return;
      sum_ += std::abs(x);
      if (++n_ == kEnvelopeWindow) {
        values_.push_back(sum_ / kEnvelopeWindow);
        sum_ = 0;
        n_ = 0;
      }
    }
  }
  const std::vector<float>& values() const { return values_; }

 private:
  std::vector<float> values_;
  float sum_ = 0;
  int n_ = 0;
};

// Samples from a time in milliseconds, halves away from zero.
int64_t framesOf(double milliseconds) { return std::llround(milliseconds / 1000 * sampleRate); }

// Coefficients of the RBJ audio-EQ cookbook filters at the processing rate.
struct Design {
  double w0, cosw, sinw;
  explicit Design(double hz) : w0(2 * std::numbers::pi * hz / sampleRate), cosw(std::cos(w0)), sinw(std::sin(w0)) {}
  static VoiceDSP::Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return VoiceDSP::Biquad(b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0);
  }
  VoiceDSP::Biquad highPass(double q) const {
    const double alpha = sinw / (2 * q);
    return normalised((1 + cosw) / 2, -(1 + cosw), (1 + cosw) / 2, 1 + alpha, -2 * cosw, 1 - alpha);
  }
  VoiceDSP::Biquad peaking(double octaves, double gainDb) const {
    const double a = std::pow(10.0, gainDb / 40);
    const double alpha = sinw * std::sinh(std::log(2.0) / 2 * octaves * w0 / sinw);
    return normalised(1 + alpha * a, -2 * cosw, 1 - alpha * a, 1 + alpha / a, -2 * cosw, 1 - alpha / a);
  }
  VoiceDSP::Biquad highShelf(double slope, double gainDb) const {
    const double a = std::pow(10.0, gainDb / 40);
    const double alpha = sinw / 2 * std::sqrt((a + 1 / a) * (1 / slope - 1) + 2);
    const double s = 2 * std::sqrt(a) * alpha;
    return normalised(a * ((a + 1) + (a - 1) * cosw + s), -2 * a * ((a - 1) + (a + 1) * cosw),
                      a * ((a + 1) + (a - 1) * cosw - s), (a + 1) - (a - 1) * cosw + s, 2 * ((a - 1) - (a + 1) * cosw),
                      (a + 1) - (a - 1) * cosw - s);
  }
};

// Runs scheduled samples through the nodes in pieces of at most kRenderFrames, writing and
// measuring what comes out.
class Renderer {
 public:
  Renderer(platform::VoiceIsolation* isolation, Equaliser& eq, voxmend::FloatFile& out)
      : isolation_(isolation), eq_(eq), out_(out), buffer_(kRenderFrames) {}

  void render(std::span<const float> scheduled) {
    while (!scheduled.empty()) {
      const size_t n = std::min(scheduled.size(), buffer_.size());
      std::span<float> piece(buffer_.data(), n);
      std::copy_n(scheduled.begin(), n, piece.begin());
      renderInPlace(piece);
      scheduled = scheduled.subspan(n);
    }
  }
  void renderSilence(int64_t frames) {
    while (frames > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(frames, kRenderFrames));
      std::span<float> piece(buffer_.data(), n);
      std::fill(piece.begin(), piece.end(), 0.0f);
      renderInPlace(piece);
      frames -= static_cast<int64_t>(n);
    }
  }

  Envelope outputEnvelope;
  VoiceDSP::Blocks meter;

 private:
  void renderInPlace(std::span<float> piece) {
    if (isolation_) {
      try {
        isolation_->process(piece);
      } catch (const platform::Error& e) {
        logLine("voice isolation failed: " + e.message());
        throw platform::Error(platform::VoxmendCode::processingFailed, "Audio processing failed");
      }
    }
    eq_.process(piece);
    out_.write(piece);
    outputEnvelope.add(piece);
    meter.add(piece);
  }

  platform::VoiceIsolation* isolation_;
  Equaliser& eq_;
  voxmend::FloatFile& out_;
  std::vector<float> buffer_;
};

}  // namespace

double ms(platform::MediaTime time) { return time.isNumeric() ? time.seconds() * 1000 : 0; }

Equaliser::Equaliser() {
  bands_.push_back(Design(80).highPass(1 / std::numbers::sqrt2));
  bands_.push_back(Design(250).peaking(1.2, -2));
  bands_.push_back(Design(3500).peaking(1.4, 2));
  bands_.push_back(Design(10000).highShelf(1.0, 1.5));
}

void Equaliser::process(std::span<float> samples) {
  for (float& x : samples) {
    double y = x;
    for (auto& band : bands_) y = band.process(y);
    x = static_cast<float>(y);
  }
}

void logLine(const std::string& text) {
  std::string line = "[voxmend] " + text + "\n";
  // One write, so the line reaches standard error whole; a failure has nowhere left to go.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::optional<platform::AudioFileReader> micTrack(const std::filesystem::path& input) {
  platform::AudioFileReader reader(input, {.sampleRate = sampleRate, .channels = 1});
  if (!reader.hasAudio()) return std::nullopt;
  return reader;
}

std::unique_ptr<platform::VoiceIsolation> isolation() {
  try {
    return std::make_unique<platform::VoiceIsolation>(sampleRate);
  } catch (const platform::Error& e) {
    logLine("voice isolation won't take 48 kHz mono (" + e.message() + "); EQ and levelling only");
    return nullptr;
  }
}

Equaliser eq() { return Equaliser(); }

voxmend::FloatFile floatFile(const std::filesystem::path& path) { return voxmend::FloatFile(path); }

FirstPass isolateAndEQ(platform::AudioFileReader& track, const std::filesystem::path& into,
                       const std::function<void(int64_t)>& progress) {
  std::unique_ptr<platform::VoiceIsolation> isolator = isolation();
  Equaliser equaliser = eq();
  voxmend::FloatFile file = floatFile(into);
  Renderer renderer(isolator.get(), equaliser, file);
  Envelope inputEnvelope;

  int64_t counter = 0;
  bool first = true;
  platform::AudioChunk chunk;
  while (track.read(chunk)) {
    if (chunk.samples.empty()) continue;
    if (first) {
      first = false;
      const int64_t lead = framesOf(ms(chunk.time));
      if (lead > framesOf(kMaxLeadSeconds * 1000))
        throw platform::Error(
            platform::VoxmendCode::absurdLead,
            "The microphone audio starts " + std::to_string(std::llround(ms(chunk.time) / 1000)) + " s into the file");
      if (lead > 0) {
        // The lead is part of the take's timeline for both envelopes, so the delay found between
        // them is the processing's alone.
        std::vector<float> silence(static_cast<size_t>(std::min<int64_t>(lead, kRenderFrames)), 0.0f);
        for (int64_t left = lead; left > 0; left -= static_cast<int64_t>(silence.size()))
          inputEnvelope.add(std::span(silence).first(static_cast<size_t>(std::min<int64_t>(left, kRenderFrames))));
        counter += lead;
        renderer.renderSilence(lead);
      }
    }
    inputEnvelope.add(chunk.samples);
    counter += static_cast<int64_t>(chunk.samples.size());
    renderer.render(chunk.samples);
    if (progress) progress(counter);
  }
  renderer.renderSilence(kTailFrames);
  file.close();

  const int reported = (isolator ? isolator->latencyFrames() : 0) + equaliser.latencyFrames();
  const int lag = VoiceDSP::lag(inputEnvelope.values(), renderer.outputEnvelope.values(), kEnvelopeWindow,
                                reported + kLagSlack, reported - kLagSlack)
                      .value_or(reported);
  FirstPass result;
  result.frames = counter;
  result.lagFrames = std::clamp(lag, 0, kMaxLagFrames);
  result.blockMeanSquares = renderer.meter.all();
  result.isolated = isolator != nullptr;
  return result;
}

}  // namespace Voxmend
