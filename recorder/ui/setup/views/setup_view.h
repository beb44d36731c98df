// SetupView: the content of the setup window (620 × 560 pt): the current step's page over the
// dark background, sliding in from the right going forward and from the left going back, and the
// footer with the step dots, "Back" and the step's buttons. It draws the scene it is given and
// turns clicks, Return and the left arrow into intents; it holds no state but the page transition
// and the pressed control.
//
// Threading: the main thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/view_window.h"
#include "recorder/ui/setup/views/assistant_pages.h"
#include "recorder/ui/setup/views/models_page.h"
#include "recorder/ui/setup/views/permissions_page.h"

namespace recorder::onboarding {

// Everything the window shows.
struct SetupScene {
  Setup::State setup;
  bool screenRelaunched = false;
  SpeechModel::Stage speech;
  ModelStore::State aligner;
  ClaudePage claude;
  bool editorInstalled = false;  // an application handles "orvanta://" links
};

class SetupView final : public platform::ui::WindowView {
 public:
  static constexpr double kWidth = 620, kHeight = 560;
  static constexpr double kTransitionSeconds = 0.35;

  // `clock`: seconds for the animations (default: the monotonic clock).
  explicit SetupView(std::function<void(Intent)> onIntent, std::function<double()> clock = {});

  // The next drawing shows `scene`; a new step starts the page transition (forward when the new
  // step's raw value is above the old one's).
  void show(const SetupScene& scene);
  const SetupScene& scene() const { return scene_; }
  bool forward() const { return forward_; }

  // The footer's buttons, left to right: "Back" (not on the first step) and the step's actions.
  static std::vector<Button> footerButtons(Setup::Step step, bool permissionsReady);
  // The step dots: one per step of the flow, the current one wide.
  static std::vector<platform::Rect> dots(Setup::Step step);
  // The intent of a key, if the footer offers one (Return: the primary button; left arrow: Back).
  static std::optional<Intent> keyIntent(platform::ui::Key key, Setup::Step step, bool permissionsReady);

  // Draws at a given moment (wall clock for progress estimates, animation seconds).
  void drawAt(platform::ui::Canvas& canvas, platform::WallTime now, double seconds);
  const Hits& hits() const { return hits_; }

  void draw(platform::ui::Canvas& canvas) override;
  bool mouseDown(platform::Point location) override;
  void mouseUp(platform::Point location) override;
  void keyDown(platform::ui::Key key) override;
  bool animating() const override;

 private:
  double clockSeconds() const;
  static void drawPage(DrawContext& ctx, const SetupScene& scene, double x, double top, double width);

  std::function<void(Intent)> onIntent_;
  std::function<double()> clock_;
  SetupScene scene_;
  bool shown_ = false;
  bool forward_ = true;
  std::optional<double> transitionStart_;
  std::optional<SetupScene> previous_;  // the page leaving during the transition
  std::optional<Intent> pressed_;
  Hits hits_;
  Appearances appearances_;
};

}  // namespace recorder::onboarding
