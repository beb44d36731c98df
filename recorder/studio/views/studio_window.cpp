#include "recorder/studio/views/studio_window.h"

#include <chrono>

#include "platform/ui/app_window.h"
#include "recorder/capture/capture_device_list.h"
#include "recorder/studio/views/notes_editor.h"
#include "recorder/studio/views/studio_view.h"
#include "recorder/transcription/engine/speech_model.h"

namespace recorder::studio {

namespace {

using namespace std::chrono_literals;

struct Shared {
  platform::ui::AppWindow* window = nullptr;
  std::unique_ptr<StudioNotesEditor> editor;
};

class DesktopWindow final : public StudioWindowController::Window {
 public:
  DesktopWindow(StudioWindowController& owner, platform::MainLoop& loop)
      : loop_(loop), view_(owner.controller(), owner.notes(), loop, &SpeechModel::shared()) {
    window_ = platform::ui::AppWindow::make({.title = "Studio",
                                             .content = {1040, 700},
                                             .minimum = {720, 520},
                                             .background = platform::ui::Color::grey(0.055),
                                             .frameAutosaveName = "ReelhouseStudio"},
                                            view_);
    if (!window_) return;
    auto* window = window_.get();
    view_.setActions({.close = [window] { window->close(); },
                      .minimize = [window] { window->minimize(); },
                      .zoom = [window] { window->zoom(); },
                      .drag = [window] { window->startDrag(); },
                      .redraw = [window] { window->redraw(); }});
    window_->onClose = [this, &owner] {
      redraw_.cancel();
      owner.windowWillClose();
    };
  }

  platform::ui::AppWindow* appWindow() const { return window_.get(); }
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
  void close() override {
    if (window_) window_->close();  // runs windowWillClose through onClose
  }

 private:
  // The camera and the waking screen move at 30 frames a second; the clock needs one a second.
  void startRedraw() {
    if (redraw_.isActive()) return;
    redraw_ = loop_.scheduleTimer(33ms, [this, tick = 0]() mutable {
      if (view_.animating() || ++tick % 30 == 0) window_->redraw();
    });
  }

  platform::MainLoop& loop_;
  StudioView view_;
  std::unique_ptr<platform::ui::AppWindow> window_;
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
    shared->window = window->appWindow();
    return window;
  };
  host.beep = [] { platform::ui::beep(); };
  host.setRegular = [](bool regular) { platform::ui::setRegular(regular); };
  host.regular = [] { return platform::ui::regular(); };
  host.otherMainWindowVisible = [shared] { return platform::ui::otherMainWindowVisible(shared->window); };
  return host;
}

}  // namespace recorder::studio
