// Sub-commands for the cursor file and the activity-signals file:
//   cursor --seconds N [--stop-file <file>] --out <file>
//                                     records the pointer over the whole main display for N seconds
//                                     or until the stop file exists
//   signals-sample --out <file>       writes one signal of every kind through the signals writer
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/capture/x11/displays.h"
#include "platform/core/time/clock.h"
#include "recorder/capture/cursor/cursor_recorder.h"
#include "recorder/base/foundation/capture_geometry.h"
#include "recorder/capture/signals/signal_writer.h"
#include "tests/harness/harness.h"

namespace {

int recordCursor(harness::Args& args) {
  const auto out = args.option("out");
  if (!out || out->empty()) return harness::fail("cursor needs --out <file>");
  const auto displays = platform::DisplayList::current();
  if (displays.empty()) return harness::fail("No display");
  const platform::DisplayInfo& display = displays.front();

  recorder::CursorRecorder cursor(*out, recorder::CaptureGeometry(display.id, display.scale, std::nullopt, displays),
                                  recorder::CursorRecorder::Input::desktop());
  cursor.start(platform::MonotonicClock::shared().now());
  harness::runUntilStopped(args, 5);
  const auto d = cursor.stop();

  nlohmann::json result{{"file", *out}, {"eventCount", d.eventCount}, {"durationSeconds", d.durationSeconds}};
  if (d.firstEventOffsetMs) result["firstEventOffsetMs"] = *d.firstEventOffsetMs;
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

int writeSignalsSample(harness::Args& args) {
  const auto out = args.option("out");
  if (!out || out->empty()) return harness::fail("signals-sample needs --out <file>");
  using recorder::Signal;
  recorder::SignalWriter writer{std::filesystem::path(*out)};
  writer.write(Signal::App{0, "org.gnome.Terminal", "Terminal"});
  writer.write(Signal::Window{120.04, "~/src — bash", "org.gnome.Terminal"});
  writer.write(Signal::Url{250.25, "https://example.com/docs/a?x=1&y=2", "Docs"});
  writer.write(Signal::Focus{300, "AXTextField", "Search", "org.mozilla.firefox"});
  writer.write(Signal::Click{412.5, 640.25, 360.75, "left", "AXButton", "Save"});
  writer.write(Signal::Dialog{500, "Save changes?", "Your changes will be lost.", "org.gnome.TextEditor"});
  writer.write(Signal::Typing{1000, 2320, 12});
  writer.write(Signal::Scroll{3000, 3144, -40});
  writer.write(Signal::Text{3500, "File\nEdit", std::vector<double>{0.123456, 0.25, 0.5, 0.0625}});
  const int count = writer.close();
  std::printf("%s\n", nlohmann::json{{"file", *out}, {"count", count}}.dump().c_str());
  return 0;
}

const harness::HarnessCommand kCursor{"cursor", "cursor --seconds N [--stop-file <file>] --out <file>", recordCursor};
const harness::HarnessCommand kSignalsSample{"signals-sample", "signals-sample --out <file>", writeSignalsSample};

}  // namespace
