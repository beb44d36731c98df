#include "recorder/services/transcription/files/take_aligner.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/core/data/json.h"
#include "platform/core/data/numbers.h"
#include "platform/core/files/files.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/media/decode/audio_file_reader.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/transcript_sidecar.h"

namespace recorder {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::mutex inFlightLock;
std::set<std::string>& inFlight() {
  static std::set<std::string> set;
  return set;
}

platform::SerialQueue& readQueue() {
  static auto* queue = new platform::SerialQueue("reelhouse.take-aligner", platform::QualityOfService::Utility);
  return *queue;
}

// Leaves the take's name free again however the call ends.
struct InFlight {
  std::string base;
  ~InFlight() {
    std::lock_guard lock(inFlightLock);
    inFlight().erase(base);
  }
};

bool hasAudio(const fs::path& movie) {
  std::error_code ec;
  if (!fs::exists(movie, ec)) return false;
  try {
    return platform::AudioFileReader(movie, {.sampleRate = 16000, .channels = 1}).hasAudio();
  } catch (const std::exception&) {
    return false;
  }
}

int64_t roundedAtLeastZero(double v) {
  // NaN and negatives give 0; the result stays within the times a sidecar can hold.
  const double r = std::round(v);
  return r > 0 ? static_cast<int64_t>(std::min(r, static_cast<double>(platform::kMaxExactInteger))) : 0;
}

// The sidecar with the aligned words (moved back by `shift`) in their places and "aligned" true,
// as it is written. Throws when it cannot be encoded. Kept out of coroutines: GCC 12 destroys the
// temporaries of an initializer list inside a coroutine twice.
std::string rewritten(json& sidecar, const std::vector<size_t>& places, const std::vector<TranscriptWord>& aligned,
                      double shift) {
  json& words = sidecar["words"];
  for (size_t k = 0; k < aligned.size(); ++k) {
    const TranscriptWord w = TakeAligner::movedBy(aligned[k], shift);
    words[places[k]] = json{{"text", w.text},
                            {"startMs", w.startMs},
                            {"endMs", w.endMs},
                            {"timestampMs", w.timestampMs},
                            {"confidence", TranscriptSidecar::encodedConfidence(w.confidence)}};
  }
  sidecar["aligned"] = true;
  return sidecar.dump(2);
}

}  // namespace

bool TakeAligner::isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

TranscriptWord TakeAligner::movedBy(const TranscriptWord& w, double by) {
  return {w.text, roundedAtLeastZero(static_cast<double>(w.startMs) + by),
          roundedAtLeastZero(static_cast<double>(w.endMs) + by),
          roundedAtLeastZero(static_cast<double>(w.timestampMs) + by), w.confidence};
}

std::optional<std::pair<std::vector<float>, double>> TakeAligner::read16k(const fs::path& movie) {
  try {
    platform::AudioFileReader reader(movie, {.sampleRate = 16000, .channels = 1});
    if (!reader.hasAudio()) return std::nullopt;
    std::vector<float> samples;
    std::optional<double> firstMs;
    reader.readAll([&](const platform::AudioChunk& chunk) {
      if (!firstMs) firstMs = chunk.time.seconds() * 1000.0;
      samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
    });
    if (samples.empty()) return std::nullopt;
    return std::make_pair(std::move(samples), firstMs.value_or(0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

platform::Task<std::string> TakeAligner::align(std::string base, LiveTranscriber::Aligner aligner) {
  {
    std::lock_guard lock(inFlightLock);
    if (!inFlight().insert(base).second) co_return "already aligning";
  }
  const InFlight guard{base};
  if (!aligner) aligner = &WordAligner::align;
  platform::Executor& caller = co_await platform::currentExecutor();
  co_await platform::resumeOn(readQueue());

  const fs::path folder = ReelhouseFolder::url();
  const fs::path file = folder / (base + "_transcript.json");
  std::optional<json> sidecar = platform::readJsonFile(file);
  if (!sidecar || !sidecar->is_object() || !sidecar->contains("words") || !(*sidecar)["words"].is_array())
    co_return "no transcript";
  for (const json& entry : (*sidecar)["words"])
    if (!entry.is_object()) co_return "no transcript";
  if (auto a = sidecar->find("aligned"); a != sidecar->end() && a->is_boolean() && a->get<bool>())
    co_return "already aligned";

  // The entries that are words, by their place in the array.
  std::vector<size_t> places;
  std::vector<TranscriptWord> words;
  const json& entries = (*sidecar)["words"];
  for (size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    auto text = e.find("text");
    auto start = e.find("startMs");
    auto end = e.find("endMs");
    if (text == e.end() || !text->is_string() || start == e.end() || end == e.end()) continue;
    // A time beyond ±2^53 ms is no time at all: the entry is not a word.
    const std::optional<int64_t> s = platform::jsonInteger(*start), n = platform::jsonInteger(*end);
    if (!s || !n) continue;
    auto c = e.find("confidence");
    const double confidence = c != e.end() && c->is_number() ? static_cast<float>(c->get<double>()) : 0.0;
    words.push_back({text->get<std::string>(), *s, *n, (*s + *n) / 2, confidence});
    places.push_back(i);
  }
  if (words.empty()) co_return "no words";

  const json manifest = platform::readJsonObject(folder / (base + "_sync.json"));
  auto textOf = [&](const char* key) -> std::optional<std::string> {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  const std::string screenName = textOf("screenFileName").value_or(base + ".mov");
  const std::optional<std::string> webcamName = textOf("webcamFileName");
  // The manifest may come from anywhere (a copied or edited folder): its names are only ever
  // read inside the take's folder.
  if (!isPlainFileName(screenName) || (webcamName && !isPlainFileName(*webcamName)))
    co_return "refused: the sync manifest names a file outside the take's folder";
  fs::path source = folder / screenName;
  double offset = 0;
  if (const auto& webcam = webcamName; webcam && hasAudio(folder / *webcam)) {
    source = folder / *webcam;
    auto o = manifest.find("webcamOffsetFromScreenMs");
    const std::optional<int64_t> wholeOffset = o != manifest.end() ? platform::jsonInteger(*o) : std::nullopt;
    offset = wholeOffset ? o->get<double>() : 0;  // an offset beyond ±2^53 ms counts as missing
  }

  const auto began = std::chrono::steady_clock::now();
  auto audio = read16k(source);
  if (!audio) co_return "couldn't read audio";
  const double shift = offset + audio->second;
  std::vector<TranscriptWord> moved;
  for (const auto& w : words) moved.push_back(TakeAligner::movedBy(w, -shift));

  co_await platform::resumeOn(caller);
  const std::optional<std::vector<TranscriptWord>> aligned =
      co_await aligner(std::move(moved), std::move(audio->first));
  co_await platform::resumeOn(readQueue());
  if (!aligned || aligned->size() != words.size()) co_return "aligner unavailable";

  std::string data;
  try {
    data = rewritten(*sidecar, places, *aligned, shift);
  } catch (const std::exception& error) {
    co_return std::string("write failed: ") + error.what();
  }
  std::error_code ec;
  if (!fs::exists(file, ec)) co_return "take was trashed";
  try {
    platform::atomicWrite(file, data);
  } catch (const std::exception& error) {
    co_return std::string("write failed: ") + error.what();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  const std::string summary = std::to_string(aligned->size()) + " words in " + std::to_string(ms) + " ms";
  trace("Aligned saved take " + base + ": " + summary);
  co_return "aligned " + summary;
}

}  // namespace recorder
