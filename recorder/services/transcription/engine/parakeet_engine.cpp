#include "recorder/services/transcription/engine/parakeet_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <numeric>
#include <system_error>

#include "platform/core/files/files.h"
#include "platform/core/process/process.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/base/foundation/trace.h"
#include "speech/foundation/models/download_utils.h"
#include "speech/recognition/asr_manager.h"
#include "speech/recognition/asr_models.h"

namespace recorder {

namespace fs = std::filesystem;
using Manager = std::shared_ptr<auralith::AsrManager>;

namespace {

constexpr auto kVersion = auralith::AsrModelVersion::v3;
constexpr const char* kBundleID = "video.orvanta.OrvantaRecorder";
constexpr uintmax_t kCompiledCopyBytes = 100'000'000;

int64_t roundedMs(double seconds) {
  const double ms = std::round(seconds * 1000.0);  // halves away from zero
  return ms > 0 ? static_cast<int64_t>(ms) : 0;
}

fs::path userCachesFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  return xdg && *xdg ? fs::path(xdg) : platform::homeDirectory() / ".cache";
}

ParakeetEngine::Environment completed(ParakeetEngine::Environment e) {
  if (!e.trace) e.trace = [](std::string_view m) { recorder::trace(m); };
  if (!e.logError) e.logError = [](std::string_view m) { log.error(m); };
  if (!e.publish) e.publish = &SpeechModel::post;
  if (!e.defaults) e.defaults = &platform::UserDefaults::standard;
  if (!e.wallNow) e.wallNow = [] { return std::chrono::system_clock::now(); };
  if (!e.cacheDirectory) e.cacheDirectory = [] { return auralith::AsrModels::defaultCacheDirectory(kVersion); };
  if (!e.modelsExist) e.modelsExist = [](const fs::path& at) { return auralith::AsrModels::modelsExist(at, kVersion); };
  if (!e.download) e.download = [] { auralith::AsrModels::download(std::nullopt, false, kVersion); };
  if (!e.loadRecogniser)
    e.loadRecogniser = [](const fs::path& from) {
      auto manager = std::make_shared<auralith::AsrManager>(auralith::ASRConfig::defaultConfig());
      manager->initialize(auralith::AsrModels::load(from, std::nullopt, kVersion));
      return manager;
    };
  if (!e.compiledCopyOnDisk)
    e.compiledCopyOnDisk = [] { return ParakeetEngine::compiledCopyOnDisk(userCachesFolder() / kBundleID); };
  return e;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return auralith::DownloadUtils::failureReason(e);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ParakeetEngine::ParakeetEngine(Environment environment) : env_(completed(std::move(environment))) {}

ParakeetEngine::~ParakeetEngine() = default;

ParakeetEngine& ParakeetEngine::shared() {
  // Never destroyed: chunk jobs of a take may still run while the process exits.
  static ParakeetEngine* engine = new ParakeetEngine();
  return *engine;
}

platform::Task<bool> ParakeetEngine::prewarm() {
  co_await platform::resumeOn(queue_);
  try {
    co_await load();
    co_return true;
  } catch (const std::exception& error) {
    env_.logError(std::string("Parakeet load failed: ") + error.what());
    co_return false;
  }
}

std::optional<std::string> ParakeetEngine::loadFailure() const {
  std::lock_guard lock(failureLock_);
  return failure_;
}

std::string ParakeetEngine::notInstalled(const std::string& reason) {
  return "the speech model is not installed \u2014 " + reason;
}

platform::Task<std::vector<TranscriptWord>> ParakeetEngine::transcribe(std::vector<float> samples, double offsetMs) {
  const size_t given = samples.size();
  if (samples.size() < minimumSamples) samples.resize(minimumSamples, 0.0f);
  co_await platform::resumeOn(queue_);
  Manager manager;
  try {
    const Manager loaded = co_await load();
    manager = loaded;
  } catch (const std::exception& error) {
    env_.logError(std::string("Chunk transcription failed: ") + error.what());
    manager = nullptr;
  }
  if (!manager) throw NoTranscript(NoTranscript::Kind::noModel, notInstalled(loadFailure().value_or("unknown error")));
  const auto began = env_.wallNow();
  std::vector<TranscriptWord> words;
  try {
    std::lock_guard lock(recogniserLock_);
    const auralith::ASRResult result = manager->transcribe(samples, auralith::AudioSource::microphone);
    words = ParakeetEngine::words(result.tokenTimings.value_or(std::vector<auralith::TokenTiming>{}));
  } catch (const std::exception& error) {
    env_.logError(std::string("Chunk transcription failed: ") + error.what());
    co_return std::vector<TranscriptWord>{};
  }
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(env_.wallNow() - began).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(given) / 16000.0);
  env_.trace("Transcribed " + std::string(seconds) + " s chunk @" + std::to_string(static_cast<int64_t>(offsetMs)) +
             " ms \xE2\x86\x92 " + std::to_string(words.size()) + " words in " + std::to_string(tookMs) + " ms");
  co_return words;
}

// On queue_. The first caller starts the load job and finishes the load; callers that come while
// it runs wait for the same job.
platform::Task<Manager> ParakeetEngine::load() {
  if (manager_) co_return manager_;
  if (loading_) {
    const Manager shared = co_await loading_->value();
    co_return shared;
  }

  const auto began = env_.wallNow();
  std::optional<std::string> lastExecutable;
  if (auto stored = env_.defaults().value(compiledForKey); stored && stored->is_string())
    lastExecutable = stored->get<std::string>();
  const std::optional<std::string> cause =
      recompileCause(lastExecutable, executableUUID(), lastExecutable == executableUUID() && env_.compiledCopyOnDisk());
  auto job = platform::spawn(loadQueue_, loadJob());
  loading_ = job;
  std::exception_ptr failure;
  Manager manager;
  try {
    const Manager loaded = co_await job.value();
    manager = loaded;
  } catch (...) {
    failure = std::current_exception();
  }
  loading_.reset();
  if (failure) {
    const std::string reason = describe(failure);
    {
      std::lock_guard lock(failureLock_);
      failure_ = reason;
    }
    env_.publish(SpeechModel::Stage::failed(notInstalled(reason)));
    std::rethrow_exception(failure);
  }
  {
    std::lock_guard lock(failureLock_);
    failure_.reset();
  }
  manager_ = manager;
  env_.publish(SpeechModel::Stage::ready());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env_.wallNow() - began).count();
  env_.trace(readyLine(ms, cause));
  env_.defaults().set(compiledForKey, executableUUID());
  co_return manager;
}

platform::Task<Manager> ParakeetEngine::loadJob() {
  const fs::path folder = env_.cacheDirectory();
  if (!env_.modelsExist(folder)) {
    env_.publish(SpeechModel::Stage::downloading(0));
    env_.trace("Parakeet: downloading");
    env_.download();
  }
  env_.publish(SpeechModel::Stage::preparing(env_.wallNow()));
  Manager manager = env_.loadRecogniser(env_.cacheDirectory());
  try {
    std::lock_guard lock(recogniserLock_);
    manager->transcribe(std::vector<float>(minimumSamples, 0.0f), auralith::AudioSource::microphone);
  } catch (const std::exception&) {
    // A failed warm-up costs only the head start of the first real chunk.
  }
  co_return manager;
}

std::vector<TranscriptWord> ParakeetEngine::words(const std::vector<auralith::TokenTiming>& timings) {
  std::vector<TranscriptWord> out;
  std::string text;
  std::optional<double> start;
  double end = 0;
  std::vector<float> confidences;
  bool firstToken = true;
  auto finishWord = [&] {
    const double confidence = confidences.empty() ? 0.0
                                                  : std::accumulate(confidences.begin(), confidences.end(), 0.0) /
                                                        static_cast<double>(confidences.size());
    const double s = start.value_or(0);
    out.push_back({text, roundedMs(s), roundedMs(end), roundedMs((s + end) / 2), static_cast<float>(confidence)});
  };
  for (const auralith::TokenTiming& token : timings) {
    const std::string& piece = token.token;
    if (!piece.empty() && (piece[0] == ' ' || piece[0] == '\n' || piece[0] == '\t')) {
      if (!text.empty() && !firstToken) finishWord();
      const size_t b = piece.find_first_not_of(" \t\n\r\v\f");
      text = b == std::string::npos ? "" : piece.substr(b, piece.find_last_not_of(" \t\n\r\v\f") - b + 1);
      start = token.startTime;
      end = token.endTime;
      confidences = {token.confidence};
    } else {
      if (firstToken) start = token.startTime;
      text += piece;
      end = token.endTime;
      confidences.push_back(token.confidence);
    }
    firstToken = false;
  }
  if (!text.empty() && start) finishWord();
  return out;
}

std::optional<std::string> ParakeetEngine::recompileCause(const std::optional<std::string>& lastExecutable,
                                                          const std::string& executable, bool compiledCopy) {
  if (!lastExecutable) return "first load";
  if (*lastExecutable != executable) return "new build";
  if (compiledCopy) return std::nullopt;
  return "its prepared copy was removed from the cache folder";
}

std::string ParakeetEngine::readyLine(int64_t ms, const std::optional<std::string>& cause) {
  std::string line = "Parakeet ready in " + std::to_string(ms) + " ms";
  if (ms > slowLoadMs) line += " \xE2\x80\x94 prepared anew (" + cause.value_or("its prepared copy was gone") + ")";
  return line;
}

const std::string& ParakeetEngine::executableUUID() {
  static const std::string id = [] {
    std::string hex = platform::executableBuildID();
    if (hex == "?" || hex.empty()) return std::string("?");
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
  }();
  return id;
}

bool ParakeetEngine::compiledCopyOnDisk(const fs::path& cachesFolder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(cachesFolder / "com.apple.e5rt.e5bundlecache", ec);
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const uintmax_t size = it->file_size(entryError);
    if (!entryError && size > kCompiledCopyBytes) return true;
  }
  return false;
}

}  // namespace recorder
