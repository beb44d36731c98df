// Passes 2 and 3 and the pipeline around them: temporary files, levelling, compression,
// make-up gain, limiting and the move of the result into place.
#include "tools/voxmend/voxmend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/data/uuid.h"
#include "tools/common/output_file.h"

namespace Voxmend {

namespace {

constexpr size_t kChunkFrames = 48000;

// The pipeline's temporary files, removed on every way out.
struct TemporaryFiles {
  std::filesystem::path firstPass, secondPass;
  TemporaryFiles() {
    const std::filesystem::path stem =
        std::filesystem::temp_directory_path() / ("voxmend-" + platform::randomUuid(platform::LetterCase::Upper));
    firstPass = stem.string() + ".caf";
    secondPass = stem.string() + ".2.caf";
  }
  ~TemporaryFiles() {
    std::error_code ignored;
    std::filesystem::remove(firstPass, ignored);
    std::filesystem::remove(secondPass, ignored);
  }
};

// Pass 2: `frames` samples of the first-pass file from `lagFrames` on, levelled by `gainDb` and
// compressed into the second-pass file. Returns the loudness blocks of what was written.
std::vector<double> levelAndCompress(const TemporaryFiles& files, const FirstPass& first, double gainDb) {
  voxmend::FloatFile out = floatFile(files.secondPass);
  voxmend::FloatFileReader in(files.firstPass);
  in.seek(first.lagFrames);
  std::vector<float> chunk(kChunkFrames);
  VoiceDSP::Compressor compressor(gainDb);
  VoiceDSP::Blocks meter;
  for (int64_t remaining = first.frames; remaining >= 1;) {
    const size_t n = in.read(std::span(chunk).first(static_cast<size_t>(std::min<int64_t>(remaining, kChunkFrames))));
    if (n == 0) break;
    std::span<float> piece(chunk.data(), n);
    compressor.process(piece);
    meter.add(piece);
    out.write(piece);
    remaining -= static_cast<int64_t>(n);
  }
  out.close();
  return meter.all();
}

// Pass 3: the second-pass file with `makeupDb` through the limiter, handed to `sink` chunk by
// chunk. The limiter's look-ahead delay is taken off the start and flushed out at the end, so
// `sink` gets `frames` samples (at least the look-ahead).
void limit(const TemporaryFiles& files, int64_t frames, double makeupDb,
           const std::function<void(std::span<const float>)>& sink) {
  voxmend::FloatFileReader in(files.secondPass);
  std::vector<float> chunk(kChunkFrames);
  VoiceDSP::Limiter limiter(makeupDb);
  int64_t toDrop = VoiceDSP::Limiter::lookahead;
  for (int64_t remaining = frames; remaining > 0;) {
    const size_t n = in.read(std::span(chunk).first(static_cast<size_t>(std::min<int64_t>(remaining, kChunkFrames))));
    if (n == 0) break;
    std::span<float> piece(chunk.data(), n);
    limiter.process(piece);
    const size_t drop = static_cast<size_t>(std::min<int64_t>(toDrop, static_cast<int64_t>(n)));
    toDrop -= static_cast<int64_t>(drop);
    sink(piece.subspan(drop));
    if (static_cast<int64_t>(n) >= remaining) break;
    remaining -= static_cast<int64_t>(n);
  }
  std::vector<float> flush(VoiceDSP::Limiter::lookahead, 0.0f);
  limiter.process(flush);
  sink(flush);
}

// The make-up gain that brings the limited output to the target. The limiter takes loudness off
// every peak it turns down, so the gain that levels the compressed signal leaves the output short
// of the target by as much as the limiter cut (1 to 2 LU for speech): the output is measured
// after the limiter and the gain corrected, a few rounds of pass 3 without writing.
double makeupFor(const TemporaryFiles& files, int64_t frames, std::optional<double> compressedLoudness) {
  double makeupDb = VoiceDSP::gainDb(compressedLoudness);
  if (!compressedLoudness) return makeupDb;
  auto limitedLoudness = [&](double gainDb) {
    VoiceDSP::Blocks meter;
    limit(files, frames, gainDb, [&](std::span<const float> samples) { meter.add(samples); });
    return VoiceDSP::loudnessDb(meter.all());
  };
  constexpr double kCloseEnough = 0.1;  // LU
  constexpr int kRounds = 4;
  double previousGain = makeupDb, previousLoudness = *compressedLoudness + makeupDb;
  for (int round = 0; round < kRounds; ++round) {
    const std::optional<double> loudness = limitedLoudness(makeupDb);
    if (!loudness) break;
    const double miss = VoiceDSP::targetDb - *loudness;
    if (std::abs(miss) <= kCloseEnough) break;
    // The loudness rises more slowly than the gain once the limiter works: step along the slope
    // the last two rounds saw (the first round compares against the unlimited signal).
    double slope = (*loudness - previousLoudness) / (makeupDb - previousGain);
    if (!std::isfinite(slope) || slope < 0.2 || slope > 1) slope = 1;
    previousGain = makeupDb;
    previousLoudness = *loudness;
    const double next = std::clamp(makeupDb + miss / slope, -12.0, 24.0);
    if (next == makeupDb) break;
    makeupDb = next;
  }
  return makeupDb;
}

}  // namespace

Result render(const std::filesystem::path& input, const std::filesystem::path& output,
              const std::function<void(double)>& progress) {
  auto report = [&](double p) {
    if (progress) progress(p);
  };
  std::optional<platform::AudioFileReader> track = micTrack(input);
  if (!track) throw platform::Error(platform::VoxmendCode::noMicrophone, "This file has no microphone audio");
  const auto start = std::chrono::steady_clock::now();
  const double expectedFrames = std::max(ms(track->duration()) / 1000 * sampleRate, 1.0);

  // The result is written beside the output as "<out>.part", synced and moved over the output,
  // so an older output survives any failure and no half-written file ever carries its name. The
  // folder is made and the ".part" created before any work, so an output that cannot be written
  // is known at once.
  std::filesystem::create_directories(output.parent_path());
  tools::OutputFile out(output, {input});
  voxmend::WavFile wav(out.partPath());

  TemporaryFiles files;
  FirstPass first = isolateAndEQ(*track, files.firstPass, [&](int64_t scheduled) {
    report(std::min(static_cast<double>(scheduled) / expectedFrames, 1.0) * 0.9);
  });
  const double gainDb = VoiceDSP::gainDb(VoiceDSP::loudnessDb(first.blockMeanSquares));
  const double makeupDb = makeupFor(files, first.frames, VoiceDSP::loudnessDb(levelAndCompress(files, first, gainDb)));

  limit(files, first.frames, makeupDb, [&](std::span<const float> samples) { wav.write(samples); });
  wav.close();
  out.commit();
  report(1);

  Result result;
  result.gainDb = gainDb;
  result.isolated = first.isolated;
  result.lagFrames = first.lagFrames;
  result.makeupDb = makeupDb;
  result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  result.out = output;
  result.seconds = static_cast<double>(first.frames) / sampleRate;
  return result;
}

}  // namespace Voxmend
