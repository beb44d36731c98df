#include "recorder/ui/studio/window/studio_window_controller.h"

namespace recorder {

using Mode = RecorderController::Mode;
using Phase = RecorderController::Phase;

namespace {

// A window that is never on screen: it only remembers whether it was shown.
class WindowlessWindow final : public StudioWindowController::Window {
 public:
  explicit WindowlessWindow(StudioWindowController& owner) : owner_(owner) {}
  bool visible() const override { return false; }
  void showInFront() override {}
  void showUnseen() override {}
  void close() override { owner_.windowWillClose(); }

 private:
  StudioWindowController& owner_;
};

}  // namespace

StudioWindowController::Host StudioWindowController::Host::windowless() {
  Host host;
  host.makeWindow = [](StudioWindowController& owner) { return std::make_unique<WindowlessWindow>(owner); };
  return host;
}

StudioWindowController::StudioWindowController(RecorderController& controller, bool unseen, Host host,
                                               std::shared_ptr<Analytics> analytics, platform::MainLoop* loop,
                                               StudioNotes* notes)
    : controller_(controller),
      unseen_(unseen),
      host_(std::move(host)),
      analytics_(std::move(analytics)),
      notes_(notes ? *notes : StudioNotes::shared()) {
  if (!analytics_) analytics_ = Analytics::disabled();
  if (!notes) notes_.setAnalytics(analytics_);  // the process's notes report through the studio's owner
  platform::MainLoop* mainLoop = loop ? loop : platform::MainLoop::current();
  if (mainLoop) {
    modeSubscription_ = controller_.published().mode.subscribe(*mainLoop, [this](const Mode& m) { modeChanged(m); });
    phaseSubscription_ =
        controller_.published().phase.subscribe(*mainLoop, [this](const Phase& p) { phaseChanged(p); });
  }
  // A studio take's talking points go beside it, saved with its files.
  controller_.takeSidecars = [this] {
    std::vector<RecorderController::Sidecar> sidecars;
    if (auto text = notes_.takeSidecar()) sidecars.push_back({"_studio.json", std::move(*text)});
    return sidecars;
  };
}

StudioWindowController::~StudioWindowController() { controller_.takeSidecars = nullptr; }

void StudioWindowController::phaseChanged(Phase phase) {
  if (!sawFirstPhase_) {  // the phase at subscription is no change
    sawFirstPhase_ = true;
    return;
  }
  // Screen takes keep no marks; the end of a studio take still reaches the notes after a saved
  // take has switched the recorder back to screen mode.
  if (phase == Phase::rolling && controller_.mode() != Mode::studio) return;
  notes_.phaseChanged(phase, controller_);
}

void StudioWindowController::modeChanged(Mode mode) {
  // Repeated values pass once, the value current at subscription is dropped, and only a return
  // to screen mode closes the window.
  if (lastMode_ == mode) return;
  lastMode_ = mode;
  if (!sawFirst_) {
    sawFirst_ = true;
    return;
  }
  if (mode != Mode::screen) return;
  // The change arrives after the call that made it, so a window that closed itself is hidden by now.
  if (!closing_ && window_ && window_->visible()) window_->close();
}

bool StudioWindowController::show() {
  if (!controller_.enterStudio()) {
    host_.beep();
    return false;
  }
  analytics_->capture("studio_opened", {});
  if (!window_) window_ = host_.makeWindow(*this);
  if (unseen_) {
    window_->showUnseen();
  } else {
    if (!host_.regular()) host_.setRegular(true);
    window_->showInFront();
  }
  return true;
}

void StudioWindowController::windowWillClose() {
  closing_ = true;
  controller_.leaveStudio();
  if (!host_.otherMainWindowVisible() && !unseen_) host_.setRegular(false);
  closing_ = false;
}

}  // namespace recorder
