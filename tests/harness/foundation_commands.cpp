// Sub-commands for the take's file formats:
//   manifest-sample [--studio]   prints a filled "_sync.json" exactly as the recorder writes it
//   read-take <file of a take>   reads the take (with its project file) and prints it as JSON
#include <chrono>
#include <cstdio>

#include "platform/core/data/json.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/base/foundation/capture_geometry.h"
#include "recorder/base/foundation/host_clock.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/core/take/take.h"
#include "tests/harness/harness.h"

namespace {

using platform::Json;
using recorder::SyncManifest;

SyncManifest sampleManifest(bool studio) {
  const auto now = std::chrono::system_clock::now();
  const platform::MediaTime stop = recorder::HostClock::clock().now();
  const platform::MediaTime roll = stop - platform::MediaTime(10, 1);

  SyncManifest m;
  m.baseName = "Take_" + platform::formatTakeStamp(now - std::chrono::seconds(10));
  m.generatedAtISO8601 = platform::formatIso8601Utc(now);
  m.screenFileName = m.baseName + ".mov";
  m.cursorFileName = m.baseName + "_cursor.json";
  m.takeStartMonotonicNs = SyncManifest::monotonicNs(roll);
  m.screenSessionStartSeconds = roll.seconds();
  m.durationMs = (stop - roll).seconds() * 1000;
  m.screenAudioStartMs = 21.3;
  m.screenDiagnostics = {studio ? 300 : 600, 0, 0, 0, 0};
  m.speed = {850.0, 412, 1300.0};
  m.signalsFileName = m.baseName + "_signals.json";
  m.signalCount = studio ? 0 : 14;

  SyncManifest::Capture capture;
  capture.camera = SyncManifest::Capture::Device{
      "Integrated Camera", "UVC Camera (046d:0825)", "Logitech", "video4linux", "usb", 1280, 720, 30.0, {}, {}};
  capture.microphone = SyncManifest::Capture::Device{
      "Built-in Audio", "alsa_input.pci-0000_00_1f.3.analog-stereo", "Intel", "pulse", "built-in", {}, {}, {}, 10.7,
      48000.0};
  capture.cameraFrameAgeMs = SyncManifest::Capture::Age{300, 35.2, 30.1, 50.9};
  capture.micBufferAgeMs = SyncManifest::Capture::Age{500, 20.1, 10.0, 30.0};
  capture.cameraMinusMicAgeMs = 15.1;
  m.capture = capture;

  if (studio) {
    // The camera picture is the screen movie: no camera movie, no cursor recorder.
    m.mode = "studio";
    m.cursorDiagnostics = {};
    m.cursorCapture =
        SyncManifest::CursorCapture::from(recorder::CaptureGeometry(0, 1.0, {0, 0, 1080, 1920}, {0, 0, 1080, 1920}));
  } else {
    m.webcamFileName = m.baseName + "_webcam.mov";
    m.webcamSessionStartSeconds = m.screenSessionStartSeconds;
    m.webcamDiagnostics = SyncManifest::Diagnostics{300, 0, 0, 0, 0};
    m.cursorDiagnostics = {"recorded", 231, 9.84, 16.7};
    m.cursorCapture =
        SyncManifest::CursorCapture::from(recorder::CaptureGeometry(1, 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}));
  }
  return m;
}

Json takeJson(const recorder::Take& t) {
  Json j = {{"base", t.base},
            {"dir", t.dir.string()},
            {"screenURL", t.screenURL.string()},
            {"words", t.words},
            {"webcamOffsetMs", t.webcamOffsetMs},
            {"screenAudioStartMs", t.screenAudioStartMs},
            {"recorder", t.recorder},
            {"aligned", t.aligned},
            {"clips", Json::array()}};
  if (t.webcamURL) j["webcamURL"] = t.webcamURL->string();
  for (const auto& c : t.clips) {
    Json clip = {{"take", takeJson(*c.take)},
                 {"startMs", c.startMs},
                 {"durationMs", c.durationMs},
                 {"sourceStartMs", c.sourceStartMs}};
    if (c.transition) clip["transition"] = *c.transition;
    j["clips"].push_back(std::move(clip));
  }
  return j;
}

const harness::HarnessCommand kManifestSample{"manifest-sample", "manifest-sample [--studio]", [](harness::Args& args) {
                                                std::printf("%s\n",
                                                            sampleManifest(args.flag("studio")).encoded().c_str());
                                                return 0;
                                              }};

const harness::HarnessCommand kReadTake{"read-take", "read-take <file of a take>", [](harness::Args& args) {
                                          recorder::Take take = recorder::Take::load(args.positional(0), false);
                                          std::printf("%s\n", platform::encodePretty(takeJson(take)).c_str());
                                          return 0;
                                        }};

}  // namespace
