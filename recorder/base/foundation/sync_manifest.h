// SyncManifest: the take's synchronisation manifest, written as the base name + "_sync.json"
// beside the take's movies. It tells the editor how the take's files line up on the host clock,
// how each movie writer fared, how cursor coordinates map to the screen, the recorder's own
// latencies and which camera and microphone recorded. Field names are the JSON keys; an unset
// optional field leaves its key out (the file never holds null).
//
// Threading: plain values.
// Errors: `encoded` and `write` throw platform::Error(JsonCode::nonFiniteNumber, …) when any number is NaN or
// infinite — such a manifest is refused, never written with nulls; `write` passes on the error
// of the atomic write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/time/media_time.h"

namespace recorder {

struct CaptureGeometry;

struct SyncManifest {
  // One movie writer's counters.
  struct Diagnostics {
    std::optional<int64_t> frameCount;
    int64_t droppedVideoBackpressureCount = 0;
    int64_t droppedVideoNonMonotonicCount = 0;
    int64_t droppedAudioBackpressureCount = 0;
    int64_t droppedAudioNonMonotonicCount = 0;
    int64_t droppedVideoCaptureQueueFullCount = 0;
    int64_t droppedVideoCaptureLateCount = 0;
    int64_t droppedVideoCaptureDriverCount = 0;
    int64_t droppedVideoEncoderCount = 0;
    int64_t droppedAudioEncoderCount = 0;
  };

  // Pixels, origin at the top-left, y growing downwards.
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };

  struct CursorDiagnostics {
    std::string captureState = "recorded";
    int64_t eventCount = 0;
    double durationSeconds = 0;
    std::optional<double> firstEventOffsetMs;
  };

  // A cursor-file position (xPx, yPx) lies at the global point
  // ((xPx + sourceRectPx.x + displayBoundsPx.x) / scaleFactor, likewise for y).
  struct CursorCapture {
    std::string displayID;  // decimal digits
    Rect sourceRectPx;
    double scaleFactor = 1;
    Rect displayBoundsPx;
    bool hideNativeCursorInCapture = true;

    static CursorCapture from(const CaptureGeometry& geometry);
  };

  struct Speed {
    std::optional<double> hotkeyToRollMs;
    double stopToManifestMs = 0;
    std::optional<double> transcriptTailMs;
  };

  // The camera and microphone report.
  struct Capture {
    struct Device {
      std::string name, model, manufacturer, type, transport;
      std::optional<int64_t> width, height;     // camera only
      std::optional<double> fps;                // camera only
      std::optional<double> reportedLatencyMs;  // microphone only
      std::optional<double> sampleRate;         // microphone only
      friend bool operator==(const Device&, const Device&) = default;
    };
    // Ages of buffers on arrival (host time at delivery minus presentation time).
    struct Age {
      int64_t samples = 0;
      double meanMs = 0, minMs = 0, maxMs = 0;
      friend bool operator==(const Age&, const Age&) = default;
    };
    std::optional<Device> camera;
    std::optional<Device> microphone;
    std::optional<Age> cameraFrameAgeMs;
    std::optional<Age> micBufferAgeMs;
    std::optional<double> cameraMinusMicAgeMs;
    friend bool operator==(const Capture&, const Capture&) = default;
  };

  int64_t version = 2;
  std::string recorder = "reelhouse-recorder";
  std::string baseName;
  std::string generatedAtISO8601;
  std::string screenFileName;
  std::optional<std::string> webcamFileName;
  std::string cursorFileName;
  uint64_t takeStartMonotonicNs = 0;
  double videoStartOffsetMs = 0;
  double cursorOffsetMs = 0;
  double webcamOffsetFromScreenMs = 0;
  std::optional<double> screenAudioStartMs;
  double screenSessionStartSeconds = 0;
  std::optional<double> webcamSessionStartSeconds;
  double durationMs = 0;
  Diagnostics screenDiagnostics;
  std::optional<Diagnostics> webcamDiagnostics;
  CursorDiagnostics cursorDiagnostics;
  CursorCapture cursorCapture;
  Speed speed;
  std::optional<std::string> mode;  // "studio" for a studio take
  std::optional<Capture> capture;
  // The signals file and the number of lines handed to it; the count is written exactly when the
  // file name is.
  std::optional<std::string> signalsFileName;
  int64_t signalCount = 0;

  // The manifest as the file holds it: one object, pretty-printed, keys sorted.
  std::string encoded() const;
  // Writes `encoded()` atomically to `file`; an earlier file stays untouched on failure.
  void write(const std::filesystem::path& file) const;

  // A host-clock time as `takeStartMonotonicNs`: nanoseconds rounded half away from zero, a
  // negative or non-numeric time as 0.
  static uint64_t monotonicNs(platform::MediaTime hostTime);
};

}  // namespace recorder
