// The alignment bench of the transcription self-test ("--bench-align"): the native aligner on a
// whole file and on a 20 s piece of it, the external one-shot aligner on the whole file, and the
// distances between their word boundaries.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/core/data/json.h"
#include "recorder/app/devtools/mode_support.h"
#include "recorder/app/devtools/self_test.h"
#include "recorder/services/transcription/alignment/native_aligner.h"
#include "recorder/services/transcription/alignment/word_aligner.h"
#include "recorder/services/transcription/files/take_aligner.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;
using Words = std::vector<TranscriptWord>;

namespace {

Json statsJson(const std::optional<SelfTest::BoundaryStats>& stats) {
  if (!stats) return nullptr;
  Json out{{"edges", stats->edges}, {"over40ms", stats->over40ms}, {"exact", stats->exact}};
  if (stats->median) out["median"] = *stats->median;
  if (stats->p90) out["p90"] = *stats->p90;
  if (stats->max) out["max"] = *stats->max;
  return out;
}

Json wordsJson(const std::optional<Words>& words) {
  if (!words) return nullptr;
  return SelfTest::wordStrings(*words);
}

// The sizes of everything below `folder`, in whole megabytes; nothing when it cannot be listed.
std::optional<int64_t> folderMegabytes(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  uintmax_t bytes = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(it->path(), sizeError);  // folders count 0
    if (!sizeError) bytes += size;
  }
  return static_cast<int64_t>(bytes / 1000000);
}

}  // namespace

std::optional<SelfTest::BoundaryStats> SelfTest::delta(const std::optional<Words>& a, const std::optional<Words>& b) {
  if (!a || !b || a->size() != b->size()) return std::nullopt;
  std::vector<int64_t> differences;
  for (size_t i = 0; i < a->size(); ++i) {
    differences.push_back(std::llabs((*a)[i].startMs - (*b)[i].startMs));
    differences.push_back(std::llabs((*a)[i].endMs - (*b)[i].endMs));
  }
  std::sort(differences.begin(), differences.end());
  BoundaryStats stats;
  stats.edges = static_cast<int64_t>(differences.size());
  stats.over40ms = std::count_if(differences.begin(), differences.end(), [](int64_t d) { return d > 40; });
  stats.exact = std::count(differences.begin(), differences.end(), 0);
  if (!differences.empty()) {
    stats.median = differences[differences.size() / 2];
    stats.p90 = differences[static_cast<size_t>(static_cast<double>(differences.size()) * 0.9)];
    stats.max = differences.back();
  }
  return stats;
}

std::pair<int64_t, int64_t> SelfTest::benchPiece(size_t samples) {
  const int64_t end = std::max<int64_t>(20000, std::min<int64_t>(static_cast<int64_t>(samples / 16), 50000));
  return {end - 20000, end};
}

Json SelfTest::benchAlign(platform::MainLoop& loop, const std::string& path, const Words& words,
                          const std::optional<Words>& chunked) {
  using devtools::await;
  using devtools::msSince;
  auto audio = TakeAligner::read16k(path);
  if (!audio) return Json{{"error", "no audio"}};
  const std::vector<float>& samples = audio->first;
  const double offset = audio->second;
  Words shifted;
  for (const auto& w : words) shifted.push_back(TakeAligner::movedBy(w, -offset));

  NativeAligner& native = NativeAligner::shared();
  const fs::path model = NativeAligner::modelURL();
  Json result{{"native", NativeAligner::modelPresent()}, {"model", model.string()}};
  if (const auto stats = native.loadStats()) {
    result["loadMs"] = stats->loadMs;
    result["readyMs"] = stats->readyMs;
  }
  if (const auto mb = folderMegabytes(model)) result["modelMB"] = *mb;

  auto start = std::chrono::steady_clock::now();
  const std::optional<Words> whole = await(loop, native.align(shifted, samples));
  result["wholeMs"] = msSince(start);
  result["wholeSec"] = static_cast<double>(samples.size()) / 16000.0;

  const auto [pieceStart, pieceEnd] = benchPiece(samples.size());
  Words pieceWords;
  for (const auto& w : shifted)
    if (w.startMs >= pieceStart && w.endMs <= pieceEnd)
      pieceWords.push_back(TakeAligner::movedBy(w, -static_cast<double>(pieceStart)));
  const size_t from = std::min(static_cast<size_t>(pieceStart) * 16, samples.size());
  const size_t to = std::min(static_cast<size_t>(pieceEnd) * 16, samples.size());
  const std::vector<float> pieceSamples(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                        samples.begin() + static_cast<std::ptrdiff_t>(to));
  Json chunkMs = Json::array();
  for (int i = 0; i < 3; ++i) {
    start = std::chrono::steady_clock::now();
    await(loop, native.align(pieceWords, pieceSamples));
    chunkMs.push_back(msSince(start));
  }
  result["chunk20sMs"] = chunkMs;
  result["chunk20sWords"] = pieceWords.size();

  start = std::chrono::steady_clock::now();
  const std::optional<Words> oneShot = await(loop, WordAligner::alignOneShot(shifted, samples));
  result["pythonWholeMs"] = msSince(start);

  std::optional<Words> chunkedShifted;
  if (chunked) {
    chunkedShifted.emplace();
    for (const auto& w : *chunked) chunkedShifted->push_back(TakeAligner::movedBy(w, -offset));
  }
  result["nativeWholeVsPython"] = statsJson(delta(whole, oneShot));
  result["nativeChunkedVsPython"] = statsJson(delta(chunkedShifted, oneShot));
  result["nativeWhole"] = wordsJson(whole);
  result["pythonWhole"] = wordsJson(oneShot);
  return result;
}

}  // namespace recorder
