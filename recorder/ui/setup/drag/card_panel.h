// CardPanel: the floating panel that carries the drag-to-allow card (the setup views'
// `DragCardView`). A press in the card's drag row that moves starts an XDND drag of the recorder
// itself; the card reports a drop only when it landed on the settings application (`dropCounts`).
// The close button reports `onClose`.
//
// Threading: the main loop (the toolkit's thread); a drag runs a nested event loop until it ends.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/ui/setup/drag/drag_to_allow.h"

namespace platform::ui {
class FloatingPanel;
}

namespace recorder {
namespace onboarding {
class DragCardView;
}

class CardPanel final : public DragToAllow::Card {
 public:
  // Null without a toolkit application. `app` is what the drag offers: the recorder's program.
  static std::unique_ptr<CardPanel> make(platform::MainLoop& loop, std::filesystem::path app);
  ~CardPanel() override;

  void show(platform::Point origin, std::function<void()> onDropped, std::function<void()> onClose) override;
  platform::Point origin() const override { return origin_; }
  void move(platform::Point origin) override;
  void close() override;

  // Runs one drag from the card (what a press-and-move in the drag row does).
  void dragOut();
  const onboarding::DragCardView* cardView() const { return view_.get(); }

 private:
  CardPanel(platform::MainLoop& loop, std::filesystem::path app);

  platform::MainLoop& loop_;
  std::filesystem::path app_;
  std::unique_ptr<onboarding::DragCardView> view_;
  std::unique_ptr<platform::ui::FloatingPanel> panel_;
  platform::Point origin_;
  std::function<void()> onDropped_;
  platform::QueueTimer redraw_;
};

}  // namespace recorder
