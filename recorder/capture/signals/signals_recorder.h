// `SignalsRecorder`: watches what the user does while one take rolls and writes it as `Signal`
// lines through the take's `SignalWriter`: the front application ("app"), its focused window
// ("window"), a browser's address ("url"), the focused control ("focus"), clicks with the control
// under the pointer ("click"), dialogs ("dialog"), bursts of typing and scrolling ("typing",
// "scroll") and the text printed near a click ("text").
//
// It draws on the workspace's activations, an input-event monitor, a periodic accessibility poll
// of the front application and text recognition on the latest screen frame around a click. The
// accessibility and recognition probes it uses (`element(at)`, `browserURL`, `recognize`) are
// declared here; `AX` (ax.h) holds the attribute readers.
//
//   auto recorder = std::make_shared<recorder::SignalsRecorder>(writer, geometry, latestFrame,
//                                                                   SignalsRecorder::Environment::desktop());
//   recorder->start(rollTime);
//   ...
//   platform::TaskHandle<int> written = recorder->stop();   // returns at once
//   int lines = co_await written.value();                    // once the file is closed
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/time/clock.h"
#include "platform/core/geometry.h"
#include "platform/core/time/media_time.h"
#include "platform/capture/input/input_monitor.h"
#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"
#include "platform/desktop/accessibility.h"
#include "platform/desktop/workspace.h"
#include "platform/media/buffers/sample_buffer.h"
#include "platform/vision/text_recognizer.h"
#include "recorder/capture/signals/signal_writer.h"
#include "recorder/base/foundation/capture_geometry.h"

namespace recorder {

// One take's activity-signals recorder. Own it with a std::shared_ptr: its timers, observers and
// queued jobs hold it weakly and do nothing once it is gone; a job under way holds it until it
// returns, and so does the stop's wind-down until the file is closed.
//
// Threading: `start`, `stop` and `stopAndWait` on the owner's thread (`stopAndWait` never on one
// of the recorder's queues or the writer's queue). Activations arrive on the workspace's thread and
// input events on `eventQueue` ("orvanta.signals.events"), where keys, scrolls, burst flushes and
// the stop's wind-down run too; for a click they only map the point, take `lock` briefly and ask
// the frame source for a frame. All accessibility reads run on `axQueue` ("orvanta.signals.ax"),
// text recognition on `ocrQueue` ("orvanta.signals.ocr").
class SignalsRecorder : public std::enable_shared_from_this<SignalsRecorder> {
 public:
  // Gives the screen source's latest frame, or nothing.
  using FrameSource = std::function<std::optional<platform::SampleBuffer>()>;

  // The system services the recorder reads, all set by its maker: `desktop()` (made in
  // orv_capture_linux) for the program, fakes in tests. They must outlive the recorder, which a
  // lookup or a recognition still running after the stop's grace keeps alive until it returns.
  struct Environment {
    const platform::Clock* clock = &platform::MonotonicClock::shared();
    platform::Accessibility* accessibility = nullptr;
    platform::Workspace* workspace = nullptr;
    std::shared_ptr<platform::InputMonitor> events;
    const platform::TextRecognizer* recognizer = nullptr;
    // How long after a stop the lookups and text recognitions asked for before it may still
    // write their signals (on the steady clock).
    std::chrono::milliseconds stopGrace{2000};
    // This computer's: AT-SPI, the X workspace, the X input monitor, Tesseract.
    static Environment desktop();
  };

  struct ElementInfo {
    std::optional<std::string> role;
    std::optional<std::string> label;
    friend bool operator==(const ElementInfo&, const ElementInfo&) = default;
  };
  struct BrowserAddress {
    std::string url;
    std::optional<std::string> title;
    friend bool operator==(const BrowserAddress&, const BrowserAddress&) = default;
  };
  struct RecognizedNear {
    std::string text;         // the nearest lines top to bottom, joined by "\n"
    std::vector<double> box;  // x, y, width, height as fractions of the frame, origin top-left
  };

  // The applications probed for an address: the other system's browsers and, standing for them
  // here, the application ids of the Linux browsers.
  static const std::set<std::string, std::less<>>& browsers();

  // Starts nothing. Without a frame source no text is recognised.
  SignalsRecorder(std::shared_ptr<SignalWriter> writer, CaptureGeometry geometry, FrameSource frame,
                  Environment environment);
  ~SignalsRecorder();
  SignalsRecorder(const SignalsRecorder&) = delete;
  SignalsRecorder& operator=(const SignalsRecorder&) = delete;

  // Begins recording; `at` is the roll time on the host clock. Called once.
  void start(platform::MediaTime at);
  // Ends recording and returns at once: the activation observer and the timers stop here, and the
  // rest winds down on `eventQueue`. The input events handed over before the stop are let through
  // and the input monitor stopped; the lookups and recognitions asked for before the stop write
  // their signals if they end within `stopGrace` of it. Then the open bursts are written, a click whose control lookup
  // has not ended is written without its control, a recognition not yet done is dropped (a running
  // one is cancelled and ends in its own time) — both traced with their numbers — and the writer is
  // closed. The handle's value is the writer's line count, once the file is closed; no signal
  // reaches the file after that. Later calls return the same handle.
  platform::TaskHandle<int> stop();
  // `stop()`, then waits for the line count: at most about `stopGrace`, the burst flush and the
  // file's close.
  int stopAndWait();

  // The burst operations; run them on `eventQueue()`.
  void scroll(double tMs, double dy);
  void flushBursts(double now, bool force);

  platform::SerialQueue& axQueue() { return *axQueue_; }
  platform::SerialQueue& eventQueue() { return *eventQueue_; }
  platform::SerialQueue& ocrQueue() { return *ocrQueue_; }

  // ---- probes ----
  // The control under `point` (global display space, points): its role and label, climbing to
  // an actionable ancestor. Nothing when nothing could be hit-tested.
  static std::optional<ElementInfo> element(platform::Point point, platform::Accessibility& accessibility);
  // The address a browser window shows, with the page title. Runs on `axQueue` (it keeps the
  // last web area found in `webArea`).
  std::optional<BrowserAddress> browserURL(const platform::AccessibilityElementRef& window);
  // The region read around `point` of a frame of `size` pixels: 30 % of the frame's width but at
  // least 480 pixels (never more than the frame), a third of that high, centred on the point and
  // pushed inside the frame.
  static platform::Rect recognitionRegion(platform::Size size, platform::Point point);
  // The text near `point` of a frame of `size` pixels (origin top-left). Thread-safe.
  // Once `cancelled` (when given) is set, the recognition ends early and finds nothing.
  static std::optional<RecognizedNear> recognize(const platform::PixelBuffer& image, platform::Size size,
                                                 platform::Point point, const platform::TextRecognizer& recognizer,
                                                 const std::atomic<bool>* cancelled = nullptr);

  // ---- internal operations, public for the tests and the self-test ----
  void activated(const platform::RunningApplication& app, double tMs);        // workspace thread
  void event(const platform::InputEvent& event);                              // eventQueue
  void key(double tMs);                                                       // eventQueue
  void click(platform::Point global, double tMs, const std::string& button);  // eventQueue
  void ocr(const platform::SampleBuffer& frame, platform::Point capturePoint, double tMs);
  void poll();  // axQueue
  void dialogs(const platform::AccessibilityElementRef& app, int32_t pid, const std::string& bundleId,
               double tMs);  // axQueue

 private:
  struct Front {
    int32_t pid = 0;
    std::string bundleId;
    std::string name;
  };
  struct TypingBurst {
    double start = 0, last = 0;
    int chars = 0;
  };
  struct ScrollBurst {
    double start = 0, last = 0, dy = 0;
  };

  double nowMs() const;
  double takeTime(double hostMs) const;  // floored at 0
  // The stop's wind-down, on eventQueue; gives the writer's line count.
  int windDown(std::chrono::steady_clock::time_point graceEnd);
  void closeTyping();
  void closeScroll();
  // Runs `job(recorder)` on `queue` (after `delay`) while the recorder lives.
  void enqueue(platform::SerialQueue& queue, std::function<void(SignalsRecorder&)> job,
               std::chrono::nanoseconds delay = {});

  const std::shared_ptr<SignalWriter> writer_;
  const CaptureGeometry geometry_;
  const FrameSource frame_;
  const Environment env_;
  double startMs_ = 0;

  std::shared_ptr<platform::InputMonitor> monitor_;
  std::unique_ptr<platform::ActivationObservation> activationObserver_;
  bool switchedAccessibilityOn_ = false;
  std::optional<platform::TaskHandle<int>> stopping_;  // set by stop(); the owner's thread
  std::optional<int> stoppedCount_;                    // set by the wind-down
  // Set by the stop's wind-down, under `lock_`: jobs still queued then (a delayed poll, say) do
  // nothing, and do not even take a reference to the recorder; lookups and recognitions still
  // running write nothing more.
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  // Set with `stopped_`: a recognition still running ends at its next word.
  std::atomic<bool> recognitionCancelled_{false};

  // Held by pointer so that the last reference dropped inside one of their own jobs can hand the
  // queue to another thread to end (a queue cannot wait for itself).
  std::unique_ptr<platform::SerialQueue> axQueue_;
  std::unique_ptr<platform::SerialQueue> eventQueue_;
  std::unique_ptr<platform::SerialQueue> ocrQueue_;
  platform::QueueTimer pollTimer_;
  platform::QueueTimer burstTimer_;

  // Held only for short reads and writes of the fields it guards; a click's or a recognition's
  // signal is handed to the writer (which only queues it) under it, so that the stop's wind-down,
  // which takes it before closing the writer, sees each of them either written or still pending.
  std::mutex lock_;
  std::optional<Front> front_;  // lock_
  bool secureFocus_ = false;    // lock_
  bool ocrBusy_ = false;        // lock_
  double lastOCRMs_ = -10000;   // lock_
  // Clicks whose control lookup has not written them yet, by the order they came in; lock_.
  std::map<uint64_t, Signal::Click> unresolvedClicks_;
  uint64_t clicksSeen_ = 0;  // lock_
  std::atomic<bool> axTrusted_{false};

  // axQueue only.
  std::optional<std::string> lastWindowTitle_;
  std::optional<std::string> lastURLKey_;
  std::optional<std::string> lastFocusKey_;
  std::set<size_t> dialogsSeen_;
  int32_t dialogsPid_ = 0;
  std::optional<std::pair<platform::AccessibilityElementRef, platform::AccessibilityElementRef>> webArea_;

  // eventQueue only.
  std::optional<TypingBurst> typing_;
  std::optional<ScrollBurst> scrolling_;
};

}  // namespace recorder
