// Passes 2 and 3 and the pipeline around them: temporary files, levelling, compression,
// make-up gain, limiting and the move of the result into place.
#include "tools/voxmend/voxmend.h"

#include <chrono>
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

// Pass 3: the second-pass file with `makeupDb` and the limiter into `wavPath`. The limiter's
// look-ahead delay is taken off the start and flushed out at the end, so the output holds
// `frames` samples (at least the look-ahead).
void limitIntoWav(const TemporaryFiles& files, int64_t frames, double makeupDb, const std::filesystem::path& wavPath) {
  voxmend::WavFile wav(wavPath);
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
    wav.write(piece.subspan(drop));
    if (static_cast<int64_t>(n) >= remaining) break;
    remaining -= static_cast<int64_t>(n);
  }
  std::vector<float> flush(VoiceDSP::Limiter::lookahead, 0.0f);
  limiter.process(flush);
  wav.write(flush);
  wav.close();
}

}  // namespace

Result render(const std::filesystem::path& input, const std::filesystem::path& output,
              const std::function<void(double)>& progress) {
  auto report = [&](double p) {
    if (progress) progress(p);
  };
  std::optional<platform::AudioFileReader> track = micTrack(input);
  if (!track) throw platform::Error(kErrorDomain, kNoMicrophone, "This file has no microphone audio");
  const auto start = std::chrono::steady_clock::now();
  const double expectedFrames = std::max(ms(track->duration()) / 1000 * sampleRate, 1.0);

  TemporaryFiles files;
  FirstPass first = isolateAndEQ(*track, files.firstPass, [&](int64_t scheduled) {
    report(std::min(static_cast<double>(scheduled) / expectedFrames, 1.0) * 0.9);
  });
  const double gainDb = VoiceDSP::gainDb(VoiceDSP::loudnessDb(first.blockMeanSquares));
  const double makeupDb = VoiceDSP::gainDb(VoiceDSP::loudnessDb(levelAndCompress(files, first, gainDb)));

  // The result is written beside the output as "<out>.part", synced and moved over the output,
  // so an older output survives any failure and no half-written file ever carries its name.
  std::filesystem::create_directories(output.parent_path());
  tools::OutputFile wav(output, {input});
  limitIntoWav(files, first.frames, makeupDb, wav.partPath());
  wav.commit();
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
