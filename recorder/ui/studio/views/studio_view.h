// StudioView: the studio window's content drawn on a Canvas — the top bar, the stage with the
// live camera in the chosen shape (the waking screen, a message, the recording pill with the
// running time and the talking-points card over it), and the controls bar (microphone meter or
// "Start over", the record disc, the status line). It reads the recorder's state at every draw
// and acts through the recorder's operations and the talking points: Space records or stops,
// ← and → move through the points, "Start over" needs a second click within 3 s. Its controls
// tell what they do as tooltips.
//
// Threading: the main loop (the toolkit's thread).
#pragma once

#include <functional>
#include <optional>

#include "platform/core/concurrency/main_loop.h"
#include "platform/media/image/scaler.h"
#include "platform/ui/view_window.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/ui/island/island_model.h"
#include "recorder/ui/studio/notes/studio_notes.h"
#include "recorder/ui/studio/stage/studio_stage.h"
#include "recorder/ui/studio/views/studio_views.h"
#include "recorder/ui/studio/waking/studio_waking.h"

namespace recorder {
class SpeechModel;
}

namespace recorder::studio {

inline constexpr double kControlsHeight = 104;

class StudioView final : public platform::ui::WindowView {
 public:
  // What the view asks of its window.
  struct WindowActions {
    std::function<void()> close, minimize, zoom, redraw;
  };

  // `speech` may be null (the status line then never says "Preparing transcription…").
  StudioView(RecorderController& controller, StudioNotes& notes, platform::MainLoop& loop, SpeechModel* speech);
  void setActions(WindowActions actions) { actions_ = std::move(actions); }

  void setSize(platform::Size size) override { size_ = size; }
  void draw(platform::ui::Canvas& canvas) override;
  // The top bar's empty parts are the window's title bar: a press there (false) moves the window.
  bool mouseDown(platform::Point location) override;
  void mouseDoubleClicked(platform::Point location) override;
  void mouseUp(platform::Point) override {}
  void mouseMoved(platform::Point location) override;
  // The help of the control under `location` as last drawn: the pills, the shapes, the
  // talking-points card, "Start over" and the record button.
  std::string tooltip(platform::Point location) override;
  void keyDown(platform::ui::Key key) override;
  // The camera or the waking screen moves.
  bool animating() const override;

 private:
  StageLook look() const;
  void drawStage(platform::ui::Canvas& c, const platform::Rect& stage, const StageLook& look, platform::WallTime now);
  void drawCamera(platform::ui::Canvas& c, const platform::Rect& stage);
  void drawMessage(platform::ui::Canvas& c, const platform::Rect& stage, const StageLook& look);
  void drawCorner(platform::ui::Canvas& c, const platform::Rect& stage, const StageLook& look, platform::WallTime now);
  void drawControls(platform::ui::Canvas& c, platform::Size size, const StageLook& look);

  RecorderController& c_;
  StudioNotes& notes_;
  SpeechModel* speech_;
  WindowActions actions_;
  island::DiscardButton discard_;
  platform::Subscription phase_;

  // The top bar as last drawn.
  TopBarContent bar_;
  TopBarLayout barLayout_;
  TopBarContent::OpenPanel open_ = TopBarContent::OpenPanel::none;
  bool hoverNotes_ = false;
  platform::Size size_;
  // The stage's controls as last drawn.
  std::optional<platform::Rect> record_, startOver_, tryAgain_, card_;

  std::optional<StudioWaking> waking_;
  platform::WallTime sweepStart_;

  platform::Scaler scaler_;
  platform::PixelBufferRef picture_;  // the camera cut to the stage
  platform::MediaTime pictureTime_ = platform::MediaTime::invalid();
};

}  // namespace recorder::studio
