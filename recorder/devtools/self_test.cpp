#include "recorder/devtools/self_test.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/core/files.h"
#include "platform/core/json.h"
#include "platform/core/main_loop.h"
#include "platform/core/task.h"
#include "recorder/capture/screen_capture_backend.h"
#include "recorder/transcription/engine/parakeet_engine.h"
#include "recorder/transcription/engine/speech_model.h"

namespace recorder {

namespace {

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string executablePath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "-";
}

}  // namespace

int SelfTest::load() {
  platform::MainLoop loop;
  SpeechModel::shared();  // the engine reports its stages to it
  const auto start = std::chrono::steady_clock::now();
  bool done = false;
  auto run = [&]() -> platform::Task<> {
    co_await ParakeetEngine::shared().prewarm();
    done = true;
  };
  platform::spawn(loop, run());
  loop.runUntil([&] { return done; }, std::chrono::hours(24));
  const int64_t ms = msSince(start);
  loop.runUntilIdle();  // the stage the load posted
  std::printf("parakeet ready_ms=%lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  const auto stage = SpeechModel::shared().stage();
  if (stage.kind == SpeechModel::Stage::Kind::failed) {
    std::fprintf(stderr, "selftest-load: the speech model failed to load: %s\n", stage.error.c_str());
    return 1;
  }
  return 0;
}

int SelfTest::diagnoseScreen(const std::string& out, const std::string& bundleID) {
  auto backend = ScreenCaptureBackend::system();
  platform::Json result{{"bundleID", bundleID.empty() ? "-" : bundleID},
                        {"path", executablePath()},
                        {"preflight", backend->preflight()}};
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto content = backend->shareableContent(true);
    result["shareableContent"] = "ok";
    result["displays"] = content.displays.size();
    result["windows"] = content.windows.size();
  } catch (const std::exception& e) {
    result["shareableContent"] = std::string("error: ") + e.what();
  }
  result["ms"] = msSince(start);
  try {
    platform::atomicWrite(out, platform::encodePretty(result));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "diagnose-screen: cannot write %s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace recorder
