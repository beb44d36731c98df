#include "recorder/ui/studio/views/studio_window.h"

#include <chrono>

#include "platform/ui/view_window.h"
#include "recorder/capture/devices/capture_device_list.h"
#include "recorder/ui/studio/views/notes_editor.h"
#include "recorder/ui/studio/views/studio_view.h"
#include "recorder/services/transcription/engine/speech_model.h"

namespace recorder::studio {

namespace {

using namespace std::chrono_literals;

struct Shared {
  platform::ui::ViewWindow* window = nullptr;
  std::unique_ptr<StudioNotesEditor> editor;
};

class DesktopWindow final : public StudioWindowController::Window {
 public:
  DesktopWindow(StudioWindowController& owner, platform::MainLoop& loop)
      : owner_(owner), loop_(loop), view_(owner.controller(), owner.notes(), loop, &SpeechModel::shared()) {
    window_ = platform::ui::ViewWindow::make({.title = "Studio",
                                              .content = {1040, 700},
                                              .background = platform::ui::Color::grey(0.055),
                                              .minimum = {720, 520},
                                              .frameAutosaveName = "ReelhouseStudio"},
                                             view_);
    if (!window_) return;
    auto* window = window_.get();
    view_.setActions({.close = [this] { close(); },
                      .minimize = [window] { window->minimize(); },
                      .zoom = [window] { window->zoom(); },
                      .redraw = [window] { window->redraw(); }});
    window_->onCloseRequested = [this] { close(); };
  }

  platform::ui::ViewWindow* viewWindow() const { return window_.get(); }
  bool visible() const override { return window_ && window_->isVisible(); }
  void showInFront() override {
    if (!window_) return;
    CaptureDeviceList::shared().refresh();  // fresh device lists each time the studio shows
    window_->showInFront();
    startRedraw();
  }
  void showUnseen() override {
    if (!window_) return;
    window_->showUnseen();
    startRedraw();
  }
  std::optional<platform::Size> contentSize() const override {
    return window_ ? std::optional(window_->contentSize()) : std::nullopt;
  }
  void setContentSize(platform::Size size) override {
    if (window_) window_->setContentSize(size);
  }
  bool writeSnapshot(const std::filesystem::path& file) const override {
    return window_ && window_->writeSnapshot(file);
  }
  // Hides the window (kept with its view for the next show) and leaves studio mode.
  void close() override {
    if (!visible()) return;
    redraw_.cancel();
    window_->hide();
    owner_.windowWillClose();
  }

 private:
  // The window redraws itself while the view animates (the camera, the waking screen); a tick a
  // second catches everything else (the points pill, a status).
  void startRedraw() {
    if (redraw_.isActive()) return;
    redraw_ = loop_.scheduleTimer(1s, [this] {
      if (!view_.animating()) window_->redraw();
    });
  }

  StudioWindowController& owner_;
  platform::MainLoop& loop_;
  StudioView view_;
  std::unique_ptr<platform::ui::ViewWindow> window_;
  platform::QueueTimer redraw_;
};

}  // namespace

StudioWindowController::Host desktopHost(platform::MainLoop& loop) {
  auto shared = std::make_shared<Shared>();
  StudioWindowController::Host host;
  host.makeWindow = [shared, &loop](StudioWindowController& owner) -> std::unique_ptr<StudioWindowController::Window> {
    if (!shared->editor) {
      shared->editor = std::make_unique<StudioNotesEditor>(owner.notes());
      shared->editor->install();
    }
    auto window = std::make_unique<DesktopWindow>(owner, loop);
    shared->window = window->viewWindow();
    return window;
  };
  host.beep = [] { platform::ui::beep(); };
  host.setRegular = [](bool regular) { platform::ui::setRegular(regular); };
  host.regular = [] { return platform::ui::regular(); };
  host.otherMainWindowVisible = [shared] { return platform::ui::otherMainWindowVisible(shared->window); };
  return host;
}

}  // namespace recorder::studio
