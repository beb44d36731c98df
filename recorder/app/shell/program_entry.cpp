#include "recorder/app/shell/program_entry.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/process/process.h"
#include "platform/net/single_instance.h"
#include "recorder/app/devtools/a0_tools.h"
#include "recorder/app/devtools/studio/studio_self_test.h"
#include "recorder/ui/studio/views/studio_window.h"
#include "platform/ui/ui_loop.h"
#include "recorder/app/shell/app_delegate.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/app/shell/open_urls.h"
#include "recorder/core/controller/brand.h"
#include "recorder/services/transcription/files/file_transcribe.h"

namespace recorder {

const std::set<std::string> Main::testFlags = {"--bench-align",        "--bench-keyframes",  "--diagnose-screen",
                                               "--selftest-load",      "--selftest-signals", "--selftest-studio",
                                               "--selftest-transcribe"};

std::optional<std::string> Main::unknownTestFlag(const std::vector<std::string>& arguments) {
  for (const auto& a : arguments) {
    const bool testLike =
        a.rfind("--selftest-", 0) == 0 || a.rfind("--bench-", 0) == 0 || a.rfind("--diagnose-", 0) == 0;
    if (testLike && !testFlags.contains(a)) return a;
  }
  return std::nullopt;
}

std::optional<std::string> Main::toolMode(const std::vector<std::string>& arguments) {
  const Brand brand = Brand::fromArguments(arguments);
  auto has = [&](const std::string& flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  // The first occurrence of `flag` is followed by another argument.
  auto notLast = [&](const std::string& flag) {
    auto it = std::find(arguments.begin(), arguments.end(), flag);
    return it != arguments.end() && it + 1 != arguments.end();
  };
  if (brand.arg("--transcribe-file") && brand.arg("--out")) return "--transcribe-file";
  if (brand.arg("--make-filmstrip")) return "--make-filmstrip";
  if (brand.arg("--probe-signals")) return "--probe-signals";
  if (has("--selftest-signals")) return "--selftest-signals";
  if (brand.arg("--bench-keyframes")) return "--bench-keyframes";
  for (const char* flag : {"--selftest-transcribe", "--selftest-studio"})
    if (notLast(flag)) return flag;
  if (has("--selftest-load")) return "--selftest-load";
  if (notLast("--diagnose-screen")) return "--diagnose-screen";
  return std::nullopt;
}

namespace {

// Ends a mode that started background work of its own (an aligner child, a model load, a take's
// filmstrip): the process's background work (filmstrips, analytics) is waited for, the rest ends
// with the process.
[[noreturn]] void exitAfterMode(int status) {
  if (!platform::BackgroundWork::shared().drain(std::chrono::seconds(30)))
    trace("background work (a filmstrip, an analytics event) was still running at exit");
  TraceFile::flush();
  std::cout.flush();
  std::fflush(stdout);
  ::_exit(status);
}

}  // namespace

int Main::refuse(const std::string& flag) {
  std::cerr << "Unknown test flag " << flag << ": this build doesn't have it.\n" << std::flush;
  return 2;
}

int Main::main(const std::vector<std::string>& arguments) {
  if (auto flag = unknownTestFlag(arguments)) return refuse(*flag);
  if (auto mode = toolMode(arguments)) {
    if (*mode == "--transcribe-file") {
      const Brand brand = Brand::fromArguments(arguments);
      platform::MainLoop loop;
      int status = 1;
      auto run = [](std::string in, std::string out, int& s, platform::MainLoop& l) -> platform::Task<> {
        s = co_await FileTranscribe::run(std::move(in), std::move(out));
        l.quit();
      };
      platform::spawn(loop, run(*brand.arg("--transcribe-file"), *brand.arg("--out"), status, loop));
      loop.run();
      exitAfterMode(status);
    }
    if (*mode == "--selftest-studio") {
      const Brand brand = Brand::fromArguments(arguments);
      const auto source = A0Tools::value(arguments, "--selftest-studio");
      const auto out = A0Tools::value(arguments, "--out");
      double seconds = 6;
      if (const auto v = A0Tools::value(arguments, "--seconds")) seconds = A0Tools::secondsOr(*v, 6);
      StudioSelfTest::Environment environment{.editorLink = &nextURL};
      // With a display the studio window is the desktop's own, unseen; it keeps the toolkit served
      // from the script's loop while it lives.
      environment.windowHost = [](platform::MainLoop& loop) {
        std::shared_ptr<platform::ui::UiLoop> ui = platform::ui::UiLoop::attach(loop);
        if (!ui) return StudioWindowController::Host::windowless();
        auto host = studio::desktopHost(loop);
        host.makeWindow = [ui, make = std::move(host.makeWindow)](StudioWindowController& owner) {
          return make(owner);
        };
        return host;
      };
      const int status = StudioSelfTest::run(
          *source, out ? *out : (std::filesystem::temp_directory_path() / "orvanta-selftest").string(), seconds,
          std::move(environment));
      exitAfterMode(status);
    }
    if (auto status = A0Tools::run(*mode, arguments, ORVANTA_BUNDLE_ID)) return *status;
    return refuse(*mode);  // a mode whose subsystems this build does not have yet
  }

  platform::MainLoop loop;
  const bool rpcMode = std::find(arguments.begin(), arguments.end(), "--rpc") != arguments.end();
  const bool menuBar = !rpcMode && std::find(arguments.begin(), arguments.end(), "--control-only") == arguments.end();
  AppDelegate delegate(rpcMode, Brand::fromArguments(arguments));
  // One menu-bar recorder per user and display: a later one hands its URLs over and ends.
  const auto urls = urlArguments(arguments);
  std::unique_ptr<platform::SingleInstance> instance;
  if (menuBar)
    instance = platform::SingleInstance::claim(instanceName(), loop, [&delegate](auto lines) {
      if (!lines.empty()) delegate.openURLs(lines);
    });
  if ((!menuBar || !instance) && (menuBar || !urls.empty()) && platform::SingleInstance::forward(instanceName(), urls))
    return 0;
  delegate.applicationDidFinishLaunching();
  if (!urls.empty()) delegate.openURLs(urls);
  loop.run();
  return 0;
}

}  // namespace recorder
