#include "recorder/services/transcription/alignment/word_aligner.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/core/process/child_process.h"
#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "platform/core/data/uuid.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/alignment/aligner_server.h"
#include "recorder/services/transcription/alignment/native_aligner.h"

namespace recorder {

namespace fs = std::filesystem;
using Words = WordAligner::Words;

namespace {

std::mutex backendLock;
std::set<std::string>& backendSet() {
  static std::set<std::string> set;
  return set;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

bool hasScript(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "align.py", ec);
}

void writeFile(const fs::path& file, const std::string& data) {
  std::ofstream out(file, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + file.string());
}

// The one-shot run's files, in the order the script takes them (built outside coroutines: GCC 12
// destroys the temporaries of an initializer list inside a coroutine twice).
std::vector<std::string> oneShotFiles(const fs::path& work) {
  return {(work / "audio.wav").string(), (work / "words.json").string(), (work / "aligned.json").string()};
}

// Removes a folder and everything in it when the scope ends; a failure to remove is ignored.
struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

void WordAligner::recordBackend(const std::string& name) {
  std::lock_guard lock(backendLock);
  backendSet().insert(name);
}

std::string WordAligner::backends() {
  std::lock_guard lock(backendLock);
  std::string joined;
  for (const auto& name : backendSet()) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

platform::Task<std::optional<Words>> WordAligner::align(Words words, std::vector<float> samples) {
  if (words.empty() || samples.empty()) co_return std::nullopt;
  const std::string choice = environment("REELHOUSE_ALIGNER");
  if (choice != "python" && NativeAligner::modelPresent()) {
    // Each result is named before it is tested: GCC 12 may destroy the temporary of a co_await
    // inside a condition twice.
    std::optional<Words> aligned = co_await NativeAligner::shared().align(words, samples);
    if (aligned) {
      recordBackend("native");
      co_return aligned;
    }
    if (choice == "native") co_return std::nullopt;
  }
  std::optional<Words> served = co_await AlignerServer::shared().align(words, samples);
  if (served) {
    recordBackend("python-server");
    co_return served;
  }
  std::optional<Words> once = co_await alignOneShot(std::move(words), std::move(samples));
  if (once) {
    recordBackend("python");
    co_return once;
  }
  co_return std::nullopt;
}

platform::Task<> WordAligner::prewarm() {
  if (environment("REELHOUSE_ALIGNER") != "python" && NativeAligner::modelPresent())
    co_await NativeAligner::shared().prewarm();
  else co_await AlignerServer::shared().start();
}

std::optional<fs::path> WordAligner::uvPath() {
  for (const fs::path& p :
       {platform::homeDirectory() / ".local/bin/uv", fs::path("/opt/homebrew/bin/uv"), fs::path("/usr/local/bin/uv")})
    if (isExecutableFile(p)) return p;
  // Installed elsewhere (a distribution's package, pipx, cargo): wherever the search path finds it.
  return platform::findInPath("uv");
}

std::optional<fs::path> WordAligner::alignerDir() {
  if (const char* named = std::getenv("REELHOUSE_ALIGNER_DIR")) {
    if (hasScript(named)) return fs::path(named);
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path installed = program.parent_path().parent_path() / "share" / "orvanta" / "aligner";
  if (hasScript(installed)) return installed;
#ifdef ORVANTA_DEVELOPER_BUILD
  // A build tree: the project's own tools/aligner above the program.
  fs::path folder = program.parent_path();
  for (int i = 0; i < 6 && !folder.empty(); ++i, folder = folder.parent_path())
    if (hasScript(folder / "tools" / "aligner")) return folder / "tools" / "aligner";
#endif
  return std::nullopt;
}

std::string WordAligner::wavData(const std::vector<float>& samples) {
  const auto n = static_cast<uint32_t>(samples.size());
  std::string out;
  out.reserve(44 + 2 * static_cast<size_t>(n));
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + 2 * n);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out += "data";
  u32(2 * n);
  for (float x : samples) {
    const int16_t v = x >= 1.0f ? int16_t{32767} : static_cast<int16_t>(std::max(x, -1.0f) * 32767.0f);
    u16(static_cast<uint16_t>(v));
  }
  return out;
}

Words WordAligner::merge(const Words& words, const std::vector<ExternalTimes>& times) {
  Words out;
  for (size_t i = 0; i < std::min(words.size(), times.size()); ++i) {
    const int64_t start = times[i].startMs.value_or(words[i].startMs);
    const int64_t end = std::max(start, times[i].endMs.value_or(words[i].endMs));
    out.push_back({words[i].text, start, end, (start + end) / 2, words[i].confidence});
  }
  return out;
}

std::string WordAligner::wordsJson(const Words& words) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& w : words) list.push_back({{"text", w.text}, {"startMs", w.startMs}, {"endMs", w.endMs}});
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<WordAligner::ExternalTimes>> WordAligner::externalTimes(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<ExternalTimes> times;
  for (const auto& o : j) {
    if (!o.is_object()) return std::nullopt;
    ExternalTimes t;
    auto number = [&](const char* key) -> std::optional<int64_t> {
      auto it = o.find(key);
      return it == o.end() ? std::nullopt : platform::jsonInteger(*it);
    };
    t.startMs = number("startMs");
    t.endMs = number("endMs");
    times.push_back(t);
  }
  return times;
}

std::vector<std::string> WordAligner::uvArguments(const fs::path& project, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "run", "-q", "--project", project.string(), "python", (project / "align.py").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

platform::Task<std::optional<Words>> WordAligner::alignOneShot(Words words, std::vector<float> samples,
                                                               std::optional<double> limitSeconds) {
  const auto uv = uvPath();
  const auto project = alignerDir();
  if (!uv || !project) {
    trace("Alignment unavailable: uv or tools/aligner not found");
    co_return std::nullopt;
  }
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  const RemovedAtExit work{(ec ? fs::path("/tmp") : tmp) / ("reelhouse-align-" + platform::randomUuid())};
  std::shared_ptr<platform::ChildProcess> child;
  try {
    fs::create_directories(work.path);
    writeFile(work.path / "audio.wav", wavData(samples));
    writeFile(work.path / "words.json", wordsJson(words));
    const platform::ChildProcess::Options quiet;
    child = platform::ChildProcess::spawn(*uv, uvArguments(*project, oneShotFiles(work.path)), quiet);
  } catch (const std::exception& error) {
    log.error(std::string("Alignment failed: ") + error.what());
    co_return std::nullopt;
  }
  const double limit = limitSeconds.value_or(timeLimitSeconds(samples.size()));
  // The exit status, or nothing once the time limit has passed.
  auto outcome = std::make_shared<platform::detail::SharedState<std::optional<int>>>();
  platform::Executor& executor = co_await platform::currentExecutor();
  executor.asyncAfter(std::chrono::nanoseconds(static_cast<int64_t>(limit * 1e9)),
                      [outcome] { outcome->fulfil(std::nullopt); });
  platform::spawn(executor,
                  [](std::shared_ptr<platform::ChildProcess> c,
                     std::shared_ptr<platform::detail::SharedState<std::optional<int>>> o) -> platform::Task<> {
                    const int exit = co_await c->exited();
                    o->fulfil(std::optional<int>(exit));
                  }(child, outcome));
  const platform::TaskHandle<std::optional<int>> handle(outcome);
  const std::optional<int> status = co_await handle.value();
  if (!status) {
    child->kill();
    co_await child->exited();
    trace("Aligner took over " + std::to_string(static_cast<int64_t>(limit)) + " s and was stopped");
    co_return std::nullopt;
  }
  if (*status != 0) {
    trace("Aligner exited with " + std::to_string(*status));
    co_return std::nullopt;
  }
  std::string error;
  const std::optional<nlohmann::json> reply = platform::readJsonFile(work.path / "aligned.json", &error);
  if (!reply) {
    log.error("Alignment failed: " + (work.path / "aligned.json").string() + " cannot be read: " + error);
    co_return std::nullopt;
  }
  const auto times = externalTimes(*reply);
  if (!times || times->size() != words.size()) {
    trace("Aligner returned a different word count");
    co_return std::nullopt;
  }
  co_return merge(words, *times);
}

}  // namespace recorder
