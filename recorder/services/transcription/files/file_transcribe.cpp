#include "recorder/services/transcription/files/file_transcribe.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/decode/audio_file_reader.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"
#include "recorder/services/transcription/live/live_transcriber.h"
#include "recorder/services/transcription/transcript_sidecar.h"

namespace recorder {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

platform::SerialQueue& readQueue() {
  static auto* queue =
      new platform::SerialQueue("reelhouse.transcribe-file", platform::QualityOfService::UserInitiated);
  return *queue;
}

void emit(const json& fields) {
  std::string line;
  try {
    line = fields.dump();
  } catch (const std::exception&) {
    return;  // a line that cannot be written is left out
  }
  std::cout << line << "\n" << std::flush;
}

fs::path expanded(const std::string& path) {
  if (path == "~") return platform::homeDirectory();
  if (path.rfind("~/", 0) == 0) return platform::homeDirectory() / path.substr(2);
  return path;
}

// Replaces `to` through a temporary file beside it.
void write(const TranscriptSidecar& sidecar, const fs::path& to) {
  const std::string data = sidecar.encoded();
  const fs::path temporary =
      to.parent_path() / ("." + to.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) throw platform::Error(platform::PosixCode{errno}, std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(temporary, to, ec);
  if (ec) {
    fs::remove(temporary);
    throw platform::Error(platform::PosixCode{ec.value()}, ec.message());
  }
}

// The progress lines. Built outside the coroutine: GCC 12 destroys the temporaries of an
// initializer list inside a coroutine twice.
void emitNoAudio(int64_t containerMs, int64_t ms) {
  emit(
      {{"phase", "done"}, {"aligned", false}, {"audio", false}, {"durationMs", containerMs}, {"ms", ms}, {"words", 0}});
}
void emitWords(size_t words, int64_t durationMs, int64_t ms) {
  emit({{"phase", "words"}, {"words", words}, {"durationMs", durationMs}, {"ms", ms}});
}
void emitUnaligned(size_t words) { emit({{"phase", "unaligned"}, {"words", words}}); }
void emitAligned(size_t words, int64_t ms) { emit({{"phase", "aligned"}, {"words", words}, {"ms", ms}}); }
void emitDone(bool aligned, int64_t audioMs, int64_t containerMs, float gain, int64_t ms, size_t words,
              int64_t wordsMs) {
  emit({{"phase", "done"},
        {"aligned", aligned},
        {"audio", true},
        {"audioMs", audioMs},
        {"backend", WordAligner::backends()},
        {"durationMs", containerMs},
        {"gainDb", std::round(20.0 * std::log10(gain) * 10.0) / 10.0},
        {"ms", ms},
        {"words", words},
        {"wordsMs", wordsMs}});
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The input's first audio track, or nothing when the file has none; throws when it cannot be
// opened or is not media.
std::optional<platform::AudioFileReader> openAudio(const fs::path& input, int64_t& containerMs) {
  platform::AudioFileReader reader(input, {.sampleRate = 16000, .channels = 1});
  const platform::MediaTime duration = reader.duration();
  if (duration.isValid() && std::isfinite(duration.seconds())) containerMs = std::llround(duration.seconds() * 1000.0);
  if (!reader.hasAudio()) return std::nullopt;
  return reader;
}

// The gain for the whole track; 1 when it cannot be measured.
float measuredGain(const fs::path& input) {
  double sum = 0;
  int64_t count = 0;
  float peak = 0;
  try {
    platform::AudioFileReader measure(input, {.sampleRate = 16000, .channels = 1});
    measure.readAll([&](const platform::AudioChunk& chunk) {
      for (float x : chunk.samples) {
        sum += static_cast<double>(x) * x;
        peak = std::max(peak, std::fabs(x));
      }
      count += static_cast<int64_t>(chunk.samples.size());
    });
  } catch (const std::exception&) {
    return 1;
  }
  return FileTranscribe::quietGain(sum, count, peak);
}

// Hands every run of the track to the transcriber, timed on the file's own timeline.
void feed(platform::AudioFileReader& reader, LiveTranscriber& transcriber) {
  reader.readAll([&](const platform::AudioChunk& chunk) {
    auto payload = std::make_shared<platform::AudioPayload>();
    payload->format = platform::AudioFormat{16000, 1, platform::SampleFormat::Float32};
    payload->bytes.resize(chunk.samples.size() * sizeof(float));
    std::memcpy(payload->bytes.data(), chunk.samples.data(), payload->bytes.size());
    transcriber.append(platform::SampleBuffer::audio(payload, chunk.time));
  });
}

int cantWrite(const std::string& out, const std::exception& error) {
  std::cerr << "transcribe-file: can't write " << out << ": " << error.what() << "\n" << std::flush;
  return 1;
}

// The speech model could not be loaded: its reason, here rather than in a log elsewhere.
int noModel(const std::string& why) {
  std::cerr << "transcribe-file: " << why << "\n" << std::flush;
  return 1;
}

// A readable file without audio: an empty transcript.
int noAudio(const fs::path& output, const std::string& out, int64_t containerMs,
            std::chrono::steady_clock::time_point start) {
  try {
    write(TranscriptSidecar{}, output);
  } catch (const std::exception& error) {
    return cantWrite(out, error);
  }
  emitNoAudio(containerMs, msSince(start));
  return 0;
}

int cantRead(const std::string& path) {
  std::cerr << "transcribe-file: can't read the audio of " << path << "\n" << std::flush;
  return 1;
}

}  // namespace

float FileTranscribe::quietGain(double sumOfSquares, int64_t count, float peak) {
  if (count == 0 || !(peak > 0.00001f)) return 1;
  const auto rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(count)));
  const float g = std::min(0.89f / peak, 0.1f / std::max(rms, 0.000001f));
  if (g > 40) return 40;
  return g >= 1.41f ? g : 1;
}

platform::Task<int> FileTranscribe::run(std::string path, std::string out) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path input = expanded(path);
  const fs::path output = expanded(out);
  platform::Executor& main = co_await platform::currentExecutor();

  // The input must exist and be media (checked before the model, which may take a download);
  // one without an audio track gets an empty transcript.
  co_await platform::resumeOn(readQueue());
  int64_t containerMs = 0;
  std::optional<platform::AudioFileReader> reader;
  bool readable = true;
  try {
    reader = openAudio(input, containerMs);
  } catch (const std::exception&) {
    readable = false;
  }
  if (!readable) co_return cantRead(path);
  if (!reader) co_return noAudio(output, out, containerMs, start);

  auto alignerWarm = platform::spawn(readQueue(), WordAligner::prewarm());
  const bool loaded = co_await ParakeetEngine::shared().prewarm();
  if (!loaded)
    co_return noModel(ParakeetEngine::notInstalled(ParakeetEngine::shared().loadFailure().value_or("unknown error")));
  co_await platform::resumeOn(readQueue());

  const float gain = measuredGain(input);
  LiveTranscriber transcriber(ParakeetEngine::shared());
  transcriber.setGain(gain);
  transcriber.begin(platform::MediaTime::fromNanoseconds(0));
  try {
    feed(*reader, transcriber);
  } catch (const std::exception&) {
    readable = false;
  }
  if (!readable) co_return cantRead(path);
  co_await platform::resumeOn(main);

  std::vector<TranscriptWord> words;
  std::optional<NoTranscript> missing;
  try {
    std::vector<TranscriptWord> recognised = co_await transcriber.finish();
    words = std::move(recognised);
  } catch (const NoTranscript& error) {
    missing = error;
  }
  if (missing && missing->kind() == NoTranscript::Kind::noModel) co_return noModel(missing->what());
  if (missing) co_return noAudio(output, out, containerMs, start);
  TranscriptSidecar sidecar;
  sidecar.durationMs = transcriber.durationMs();
  sidecar.words = words;
  try {
    write(sidecar, output);
  } catch (const std::exception& error) {
    co_return cantWrite(out, error);
  }
  const int64_t wordsMs = msSince(start);
  emitWords(words.size(), transcriber.durationMs(), wordsMs);
  co_await alignerWarm.value();

  bool aligned = false;
  if (words.empty()) {
    emitUnaligned(0);
  } else {
    const std::vector<TranscriptWord> alignedWords = co_await transcriber.alignedWords();
    if (alignedWords.size() == words.size()) {
      sidecar.aligned = true;
      sidecar.words = alignedWords;
      try {
        write(sidecar, output);
        aligned = true;
        emitAligned(alignedWords.size(), msSince(start));
      } catch (const std::exception&) {
        // The unaligned transcript stays.
      }
    }
    if (!aligned) emitUnaligned(words.size());
  }
  emitDone(aligned, transcriber.durationMs(), containerMs, gain, msSince(start), words.size(), wordsMs);
  co_return 0;
}

}  // namespace recorder
