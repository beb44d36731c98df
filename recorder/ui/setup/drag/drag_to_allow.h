// DragToAllow: walks the user through allowing screen recording in the settings application. It
// gets the settings application onto its screen-capture page (waiting briefly for a system alert
// that may bring it up, else opening it), docks a small card (440 × 132 pt) over the lower edge of
// the settings window, and offers the recorder on that card for dragging into the settings list.
// While the card is up it watches for the grant and keeps the card docked, and it reports the
// outcome once: `onDone(true)` after a drop onto the settings application or a seen grant,
// `onDone(false)` when the user closed the card, the settings window went away or never came,
// or the alert closed without opening the settings.
//
// Coordinates are global points with a top-left origin (X11); a card origin is its top-left.
// The desktop and the card are interfaces: `X11DragDesktop` (x11_drag_desktop.h) and the card
// panel of the setup's views; tests use fakes and drive the timers on a manual clock.
//
//   DragToAllow helper(loop, clock, desktop, makeCard);
//   helper.openScreenRecording(/*macOSMayAsk=*/true, [](bool dropped) { ... });
//
// Threading: the main loop; timers are the loop's, measured on its clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/time/clock.h"
#include "platform/core/geometry.h"
#include "platform/core/concurrency/main_loop.h"

namespace recorder {

class DragToAllow {
 public:
  // One window of the settings application: its frame and whether it is an ordinary window
  // (the only kind the card docks to).
  struct SettingsWindow {
    platform::Rect frame;
    bool normal = true;
  };

  // What the helper asks of the desktop.
  class Desktop {
   public:
    virtual ~Desktop() = default;
    // Owner names of the on-screen windows (the system's permission alert shows among them).
    virtual std::vector<std::string> onScreenWindowOwners() = 0;
    // The bundle identifier of the front application, if any.
    virtual std::optional<std::string> frontmostBundleIdentifier() = 0;
    // The on-screen windows of the settings application, in window-list order.
    virtual std::vector<SettingsWindow> settingsWindows() = 0;
    // The main screen's visible frame; none without screens.
    virtual std::optional<platform::Rect> mainVisibleFrame() = 0;
    // Opens the settings application on its screen-capture page.
    virtual void openPane() = 0;
    // Screen recording as the system sees it now, and a real capture probe (answer on the loop).
    virtual bool preflight() = 0;
    virtual void probe(std::function<void(bool)> done) = 0;
    // Makes the recorder's visible windows (not its panels) invisible and click-through; false
    // when there was none. `restoreWindows` shows them again, clickable and in front.
    virtual bool hideWindows() = 0;
    virtual void restoreWindows() = 0;
  };

  // The floating panel that carries the card; made once and reused by later shows.
  class Card {
   public:
    virtual ~Card() = default;
    // Shows the card at `origin` (fading in) with fresh callbacks: `onDropped` after the
    // recorder was dropped onto the settings application, `onClose` for the close button.
    virtual void show(platform::Point origin, std::function<void()> onDropped, std::function<void()> onClose) = 0;
    virtual platform::Point origin() const = 0;
    virtual void move(platform::Point origin) = 0;
    virtual void close() = 0;
  };
  using MakeCard = std::function<std::unique_ptr<Card>()>;

  // Window owner names that mark the system's permission alert.
  static const std::set<std::string>& alertOwners();
  static constexpr platform::Size cardSize{440, 132};
  static constexpr std::chrono::milliseconds alertWatchInterval{200};
  static constexpr std::chrono::milliseconds grantWatchInterval{500};
  static constexpr std::chrono::milliseconds noAlertWithin{1200};
  static constexpr std::chrono::milliseconds alertGoneFor{2500};
  static constexpr std::chrono::seconds alertWatchLimit{180};
  static constexpr std::chrono::milliseconds cardAfterAlert{400};
  static constexpr std::chrono::milliseconds cardAfterOpening{800};
  static constexpr std::chrono::milliseconds dropReportDelay{600};
  static constexpr std::chrono::seconds settingsWindowWait{5};

  DragToAllow(platform::MainLoop& loop, const platform::Clock& clock, Desktop& desktop, MakeCard makeCard);
  ~DragToAllow();
  DragToAllow(const DragToAllow&) = delete;
  DragToAllow& operator=(const DragToAllow&) = delete;

  // The only entry: `macOSMayAsk` true when the system may show its own alert for this request.
  void openScreenRecording(bool macOSMayAsk, std::function<void(bool)> onDone);

  // Where the card docks: centred on the largest ordinary settings window wider and taller than
  // 300 pt (the first of equal ones), its bottom edge 18 pt above the window's; none without one.
  static std::optional<platform::Point> dockOrigin(const std::vector<SettingsWindow>& windows);
  // Where the card goes without a settings window: centred, 120 pt above the bottom of the main
  // screen's visible frame (a zero frame without screens).
  static platform::Point fallbackOrigin(std::optional<platform::Rect> visibleFrame);

  bool cardShown() const { return card_ && cardUp_; }

 private:
  struct Watch;
  void openPaneAndDock(std::function<void(bool)> onDone);
  void show(std::function<void(bool)> onDone);
  void close();
  bool systemAlertShowing();
  bool settingsFrontmost();
  std::optional<platform::Point> dockOrigin();

  platform::MainLoop& loop_;
  const platform::Clock& clock_;
  Desktop& desktop_;
  MakeCard makeCard_;
  std::unique_ptr<Card> card_;
  bool cardUp_ = false;
  bool hidden_ = false;
  platform::QueueTimer watch_;
  platform::Lifetime life_;  // on the main loop; ended first thing in the destructor
};

}  // namespace recorder
