#include "recorder/base/foundation/sync_manifest.h"

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "recorder/base/foundation/capture_geometry.h"

namespace recorder {

using platform::Json;

namespace {
template <class T>
void putIfPresent(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

Json toJson(const SyncManifest::Rect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

Json toJson(const SyncManifest::Diagnostics& d) {
  Json j = {{"droppedVideoBackpressureCount", d.droppedVideoBackpressureCount},
            {"droppedVideoNonMonotonicCount", d.droppedVideoNonMonotonicCount},
            {"droppedAudioBackpressureCount", d.droppedAudioBackpressureCount},
            {"droppedAudioNonMonotonicCount", d.droppedAudioNonMonotonicCount},
            {"droppedVideoCaptureQueueFullCount", d.droppedVideoCaptureQueueFullCount},
            {"droppedVideoCaptureLateCount", d.droppedVideoCaptureLateCount},
            {"droppedVideoCaptureDriverCount", d.droppedVideoCaptureDriverCount},
            {"droppedVideoEncoderCount", d.droppedVideoEncoderCount},
            {"droppedAudioEncoderCount", d.droppedAudioEncoderCount}};
  putIfPresent(j, "frameCount", d.frameCount);
  return j;
}

Json toJson(const SyncManifest::CursorDiagnostics& d) {
  Json j = {{"captureState", d.captureState}, {"eventCount", d.eventCount}, {"durationSeconds", d.durationSeconds}};
  putIfPresent(j, "firstEventOffsetMs", d.firstEventOffsetMs);
  return j;
}

Json toJson(const SyncManifest::CursorCapture& c) {
  return {{"displayID", c.displayID},
          {"sourceRectPx", toJson(c.sourceRectPx)},
          {"scaleFactor", c.scaleFactor},
          {"displayBoundsPx", toJson(c.displayBoundsPx)},
          {"hideNativeCursorInCapture", c.hideNativeCursorInCapture}};
}

Json toJson(const SyncManifest::Speed& s) {
  Json j = {{"stopToManifestMs", s.stopToManifestMs}};
  putIfPresent(j, "hotkeyToRollMs", s.hotkeyToRollMs);
  putIfPresent(j, "transcriptTailMs", s.transcriptTailMs);
  return j;
}

Json toJson(const SyncManifest::Capture::Device& d) {
  Json j = {{"name", d.name},
            {"model", d.model},
            {"manufacturer", d.manufacturer},
            {"type", d.type},
            {"transport", d.transport}};
  putIfPresent(j, "width", d.width);
  putIfPresent(j, "height", d.height);
  putIfPresent(j, "fps", d.fps);
  putIfPresent(j, "reportedLatencyMs", d.reportedLatencyMs);
  putIfPresent(j, "sampleRate", d.sampleRate);
  return j;
}

Json toJson(const SyncManifest::Capture::Age& a) {
  return {{"samples", a.samples}, {"meanMs", a.meanMs}, {"minMs", a.minMs}, {"maxMs", a.maxMs}};
}

Json toJson(const SyncManifest::Capture& c) {
  Json j = Json::object();
  if (c.camera) j["camera"] = toJson(*c.camera);
  if (c.microphone) j["microphone"] = toJson(*c.microphone);
  if (c.cameraFrameAgeMs) j["cameraFrameAgeMs"] = toJson(*c.cameraFrameAgeMs);
  if (c.micBufferAgeMs) j["micBufferAgeMs"] = toJson(*c.micBufferAgeMs);
  putIfPresent(j, "cameraMinusMicAgeMs", c.cameraMinusMicAgeMs);
  return j;
}

Json toJson(const SyncManifest& m) {
  Json j = {{"version", m.version},
            {"recorder", m.recorder},
            {"baseName", m.baseName},
            {"generatedAtISO8601", m.generatedAtISO8601},
            {"screenFileName", m.screenFileName},
            {"cursorFileName", m.cursorFileName},
            {"takeStartMonotonicNs", m.takeStartMonotonicNs},
            {"videoStartOffsetMs", m.videoStartOffsetMs},
            {"cursorOffsetMs", m.cursorOffsetMs},
            {"webcamOffsetFromScreenMs", m.webcamOffsetFromScreenMs},
            {"screenSessionStartSeconds", m.screenSessionStartSeconds},
            {"durationMs", m.durationMs},
            {"screenDiagnostics", toJson(m.screenDiagnostics)},
            {"cursorDiagnostics", toJson(m.cursorDiagnostics)},
            {"cursorCapture", toJson(m.cursorCapture)},
            {"speed", toJson(m.speed)}};
  putIfPresent(j, "webcamFileName", m.webcamFileName);
  putIfPresent(j, "screenAudioStartMs", m.screenAudioStartMs);
  putIfPresent(j, "webcamSessionStartSeconds", m.webcamSessionStartSeconds);
  if (m.webcamDiagnostics) j["webcamDiagnostics"] = toJson(*m.webcamDiagnostics);
  putIfPresent(j, "mode", m.mode);
  if (m.capture) j["capture"] = toJson(*m.capture);
  if (m.signalsFileName) {
    j["signalsFileName"] = *m.signalsFileName;
    j["signalCount"] = m.signalCount;
  }
  return j;
}
}  // namespace

SyncManifest::CursorCapture SyncManifest::CursorCapture::from(const CaptureGeometry& g) {
  CursorCapture c;
  c.displayID = std::to_string(g.displayID);
  c.sourceRectPx = {g.sourceRectPx.x, g.sourceRectPx.y, g.sourceRectPx.width, g.sourceRectPx.height};
  c.scaleFactor = g.scale;
  c.displayBoundsPx = {g.displayBoundsPx.x, g.displayBoundsPx.y, g.displayBoundsPx.width, g.displayBoundsPx.height};
  return c;
}

std::string SyncManifest::encoded() const { return platform::encodePretty(toJson(*this)); }

void SyncManifest::write(const std::filesystem::path& file) const { platform::atomicWrite(file, encoded()); }

uint64_t SyncManifest::monotonicNs(platform::MediaTime hostTime) {
  if (!hostTime.isNumeric()) return 0;
  int64_t ns = hostTime.nanoseconds();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace recorder
