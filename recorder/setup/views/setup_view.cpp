#include "recorder/setup/views/setup_view.h"

#include <chrono>
#include <cmath>

namespace recorder::onboarding {

using platform::Point;
using platform::Rect;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Key;
using Step = Setup::Step;

namespace {

constexpr double kInsetX = 40, kInsetTop = 52, kFooterBottom = 28, kFooterHeight = 32;

std::vector<Button> actions(Step step, bool permissionsReady) {
  const Button next{"Continue", Button::Style::primary, false, false, Intent::forward};
  switch (step) {
    case Step::permissions:
      if (permissionsReady) return {next};
      return {Button{"Skip for Now", Button::Style::quiet, false, false, Intent::forward}};
    case Step::models:
    case Step::claude:
    case Step::account: return {next};
    case Step::firstTake:
      return {Button{"Not Now", Button::Style::quiet, false, false, Intent::notNow},
              Button{"Try a Test Recording", Button::Style::primary, false, false, Intent::tryTestTake, true}};
  }
  return {};
}

bool busy(const ModelRowStatus& s) {
  return s.kind == ModelRowStatus::Kind::preparing || (s.kind == ModelRowStatus::Kind::busy);
}

}  // namespace

SetupView::SetupView(std::function<void(Intent)> onIntent) : onIntent_(std::move(onIntent)) {}

void SetupView::show(const SetupScene& scene) {
  if (shown_ && scene.setup.step != scene_.setup.step) {
    forward_ = static_cast<int>(scene_.setup.step) < static_cast<int>(scene.setup.step);
    transitionStart_ = clockSeconds();
  }
  shown_ = true;
  scene_ = scene;
}

std::vector<Button> SetupView::footerButtons(Step step, bool permissionsReady) {
  std::vector<Button> buttons;
  if (step != Step::permissions) buttons.push_back(Button{"Back", Button::Style::quiet, false, false, Intent::back});
  for (auto& b : actions(step, permissionsReady)) buttons.push_back(std::move(b));
  return buttons;
}

std::vector<Rect> SetupView::dots(Step step) {
  std::vector<Rect> rects;
  double x = kInsetX;
  const double midY = kFooterBottom + kFooterHeight / 2;
  for (Step s : Setup::flow()) {
    const double w = s == step ? 18 : 6;
    rects.push_back({x, midY - 3, w, 6});
    x += w + 6;
  }
  return rects;
}

std::optional<Intent> SetupView::keyIntent(Key key, Step step, bool permissionsReady) {
  const auto buttons = footerButtons(step, permissionsReady);
  for (const auto& b : buttons) {
    if ((key == Key::Return || key == Key::KeypadEnter) && b.style == Button::Style::primary) return b.intent;
    if (key == Key::LeftArrow && b.intent == Intent::back) return b.intent;
  }
  return std::nullopt;
}

double SetupView::clockSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetupView::draw(Canvas& canvas) { drawAt(canvas, std::chrono::system_clock::now(), clockSeconds()); }

void SetupView::drawAt(Canvas& canvas, platform::WallTime now, double seconds) {
  lastSeconds_ = seconds;
  hits_ = {};
  DrawContext ctx{canvas, &hits_, now, seconds, pressed_};

  // The background: near black with a soft light from the top edge.
  canvas.fill({0, 0, kWidth, kHeight}, Color::grey(0.055));
  canvas.fillRadialGradient({0, 0, kWidth, kHeight}, {kWidth / 2, kHeight}, 420, Color::white(0.07), Color::white(0));

  // The page, sliding in while the transition runs.
  double progress = 1;
  if (transitionStart_) {
    progress = std::clamp((seconds - *transitionStart_) / kTransitionSeconds, 0.0, 1.0);
    if (progress >= 1) transitionStart_.reset();
  }
  const double eased = 1 - std::pow(1 - progress, 3);
  const double offset = (1 - eased) * (forward_ ? 40 : -40);
  const double x = kInsetX + offset, top = kHeight - kInsetTop, width = kWidth - 2 * kInsetX;
  withOpacity(ctx, eased, [&] {
    switch (scene_.setup.step) {
      case Step::permissions: PermissionsPage{scene_.setup, scene_.screenRelaunched}.draw(ctx, x, top, width); break;
      case Step::models: ModelsPage{scene_.speech, scene_.aligner}.draw(ctx, x, top, width); break;
      case Step::claude: scene_.claude.draw(ctx, x, top, width); break;
      case Step::firstTake: FirstTakePage{scene_.setup.account}.draw(ctx, x, top, width); break;
      case Step::account: break;  // never entered
    }
  });

  // The footer.
  for (const auto& dot : dots(scene_.setup.step))
    canvas.fillRounded(dot, 3, Color::white(dot.width > 6 ? 0.9 : 0.18));
  drawButtonRow(ctx, footerButtons(scene_.setup.step, scene_.setup.permissionsReady()), kWidth - kInsetX,
                kFooterBottom + kFooterHeight / 2, 12);
}

bool SetupView::animating() const {
  if (transitionStart_) return true;
  switch (scene_.setup.step) {
    case Step::permissions: return scene_.setup.screenInSettings && !scene_.setup.restartIn;
    case Step::models: return busy(ModelsStatus::speech(scene_.speech)) || busy(ModelsStatus::aligner(scene_.aligner));
    default: return false;
  }
}

bool SetupView::mouseDown(Point location) {
  pressed_ = hits_.at(location);
  return pressed_.has_value();
}

void SetupView::mouseUp(Point location) {
  const auto pressed = pressed_;
  pressed_.reset();
  if (pressed && hits_.at(location) == pressed && onIntent_) onIntent_(*pressed);
}

void SetupView::keyDown(Key key) {
  if (auto intent = keyIntent(key, scene_.setup.step, scene_.setup.permissionsReady()); intent && onIntent_)
    onIntent_(*intent);
}

}  // namespace recorder::onboarding
