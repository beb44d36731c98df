// StudioWindowController: the studio window of one recorder. `show()` switches the recorder into
// studio mode and brings the window forward; closing the window leaves studio mode; and when the
// recorder returns to screen mode by another road (a saved studio take, a remote screen take, a
// dismissal) the window closes itself. While the window is on screen the recorder is a normal
// application with a task-bar entry; closing it returns the recorder to the tray unless another
// main window is left. A refused `show()` beeps.
//
//   StudioWindowController studio(controller, /*unseen=*/false, host, analytics);
//   if (!studio.show()) { /* a take is rolling or saving */ }
//
// The window itself comes from the host (`Host::makeWindow`), built once on the first accepted
// `show()` and reused; it calls `windowWillClose()` when it closes. The talking points follow the
// recorder's phases in studio mode, window or not (a headless studio take gets its marks too).
//
// Threading: the main loop only (mode changes arrive there through the loop's executor).
// Errors: nothing fails besides the refusal, which `show()` returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/geometry.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/observable.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/ui/studio/notes/studio_notes.h"

namespace recorder {

class StudioWindowController {
 public:
  // The studio window as the controller drives it.
  class Window {
   public:
    virtual ~Window() = default;
    virtual bool visible() const = 0;
    // Key and in front of other windows.
    virtual void showInFront() = 0;
    // Fully transparent, click-through and behind other windows (automated runs).
    virtual void showUnseen() = 0;
    // Hides the window (kept for the next show) and calls `windowWillClose()`.
    virtual void close() = 0;
    // The content's size in points; none for a window without content (never on screen).
    virtual std::optional<platform::Size> contentSize() const { return std::nullopt; }
    virtual void setContentSize(platform::Size) {}
    // Draws the content as it is now into a PNG file; false when it cannot.
    virtual bool writeSnapshot(const std::filesystem::path&) const { return false; }
  };

  struct Host {
    std::function<std::unique_ptr<Window>(StudioWindowController&)> makeWindow;
    std::function<void()> beep = [] {};
    // Regular: a task-bar entry while the studio is open; otherwise the recorder lives in the tray.
    std::function<void(bool regular)> setRegular = [](bool) {};
    std::function<bool()> regular = [] { return false; };
    // Another visible window that can be the main one (not the studio window).
    std::function<bool()> otherMainWindowVisible = [] { return false; };
    // A host whose windows are never on screen (the headless control runs).
    static Host windowless();
  };

  // `notes` default to the process's (which then send their events through `analytics`); `loop`
  // to the current main loop.
  StudioWindowController(RecorderController& controller, bool unseen, Host host, std::shared_ptr<Analytics> analytics,
                         platform::MainLoop* loop = nullptr, StudioNotes* notes = nullptr);
  ~StudioWindowController();
  StudioWindowController(const StudioWindowController&) = delete;
  StudioWindowController& operator=(const StudioWindowController&) = delete;

  bool show();
  void windowWillClose();

  Window* window() const { return window_.get(); }
  bool windowVisible() const { return window_ && window_->visible(); }
  bool unseen() const { return unseen_; }
  RecorderController& controller() const { return controller_; }
  StudioNotes& notes() const { return notes_; }

 private:
  void modeChanged(RecorderController::Mode mode);
  void phaseChanged(RecorderController::Phase phase);

  RecorderController& controller_;
  const bool unseen_;
  Host host_;
  std::shared_ptr<Analytics> analytics_;
  std::unique_ptr<Window> window_;
  bool closing_ = false;
  std::optional<RecorderController::Mode> lastMode_;
  bool sawFirst_ = false;
  platform::Subscription modeSubscription_;
  StudioNotes& notes_;
  bool sawFirstPhase_ = false;
  platform::Subscription phaseSubscription_;
};

}  // namespace recorder
