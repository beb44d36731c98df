// `CursorRecorder`: writes a take's cursor file ("_cursor.json") while the take rolls: where the
// pointer was, when the left and right buttons went down and up, how far the wheel scrolled, and
// which cursor image was shown. JSON lines: a meta line, then pointer-event and shape lines.
//
//   recorder::CursorRecorder cursor(stem + "_cursor.json", plan.geometry, CursorRecorder::Input::desktop());
//   cursor.start(rollTime);                 // host-clock time of the roll
//   ...
//   CursorRecorder::Diagnostics d = cursor.stop();
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/capture/input/input_monitor.h"
#include "platform/capture/input/pointer_state.h"
#include "platform/core/geometry.h"
#include "platform/core/time/media_time.h"
#include "platform/core/concurrency/serial_queue.h"
#include "recorder/base/foundation/capture_geometry.h"

namespace recorder {

// One take's cursor recorder. Positions are written in capture-local pixels ("capture-local-v2"):
// origin at the captured area's top-left corner, y downwards, not rounded or clamped. Times are
// milliseconds after the roll, never below 0. A file that cannot be opened, a failed write or an
// unreadable cursor image is never reported; records with non-finite numbers are dropped.
//
// Threading: construct, `start` and `stop` from any one thread at a time (`start` once, then
// `stop` once). Events arrive on the recorder's queue "reelhouse.cursor", where every record is
// formatted and written, so lines are whole and in order. Queued work holds the recorder's state
// only weakly.
class CursorRecorder {
 public:
  struct Diagnostics {
    int eventCount = 0;                        // pointer-event records written
    double durationSeconds = 0;                // the largest event time, in seconds
    std::optional<double> firstEventOffsetMs;  // time of the first pointer-event record
  };

  // Where events and the pointer's state come from: `desktop()` (made in orv_capture_linux) for
  // the program, fakes in tests.
  struct Input {
    std::shared_ptr<platform::InputMonitor> monitor;
    std::shared_ptr<platform::PointerState> pointer;
    static Input desktop();
  };

  // Creates an empty file at `url` (replacing one) and opens it. `geometry` relates capture pixels
  // to the screen: its scale, the display's global bounds and the captured area, both in pixels.
  CursorRecorder(std::filesystem::path url, const CaptureGeometry& geometry, Input input);
  ~CursorRecorder();
  CursorRecorder(const CursorRecorder&) = delete;
  CursorRecorder& operator=(const CursorRecorder&) = delete;

  // Begins at `rollTime` (host clock): writes the meta line, the pointer's position at time 0 and
  // the cursor's look, then listens to the desktop's pointer events.
  void start(platform::MediaTime rollTime);
  // Stops listening, waits until every queued record is written, closes the file.
  Diagnostics stop();

  const std::filesystem::path& url() const { return url_; }

  struct State;  // lives on the queue

 private:
  std::filesystem::path url_;
  Input input_;
  platform::SerialQueue queue_{"reelhouse.cursor"};
  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace recorder
