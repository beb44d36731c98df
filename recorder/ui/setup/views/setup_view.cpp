#include "recorder/ui/setup/views/setup_view.h"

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

SetupView::SetupView(std::function<void(Intent)> onIntent, std::function<double()> clock)
    : onIntent_(std::move(onIntent)), clock_(std::move(clock)) {
  if (!clock_)
    clock_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

void SetupView::show(const SetupScene& scene) {
  if (shown_ && scene.setup.step != scene_.setup.step) {
    forward_ = static_cast<int>(scene_.setup.step) < static_cast<int>(scene.setup.step);
    transitionStart_ = clockSeconds();
    previous_ = scene_;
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

double SetupView::clockSeconds() const { return clock_(); }

void SetupView::draw(Canvas& canvas) { drawAt(canvas, std::chrono::system_clock::now(), clockSeconds()); }

void SetupView::drawAt(Canvas& canvas, platform::WallTime now, double seconds) {
  hits_ = {};
  appearances_.beginFrame(seconds);
  DrawContext ctx{canvas, &hits_, now, seconds, pressed_};
  ctx.appearances = &appearances_;

  // The background: near black with a soft light from the top edge.
  canvas.fill({0, 0, kWidth, kHeight}, Color::grey(0.055));
  canvas.fillRadialGradient({0, 0, kWidth, kHeight}, {kWidth / 2, kHeight}, 420, Color::white(0.07), Color::white(0));

  // The page, sliding in while the transition runs; the page it replaces fades out the other way.
  double progress = 1;
  if (transitionStart_) {
    progress = std::clamp((seconds - *transitionStart_) / kTransitionSeconds, 0.0, 1.0);
    if (progress >= 1) {
      transitionStart_.reset();
      previous_.reset();
    }
  }
  const double eased = 1 - std::pow(1 - progress, 3);
  const double top = kHeight - kInsetTop, width = kWidth - 2 * kInsetX;
  if (previous_) {
    DrawContext leaving{canvas, nullptr, now, seconds};  // its controls no longer answer
    withOpacity(leaving, 1 - eased,
                [&] { drawPage(leaving, *previous_, kInsetX + eased * (forward_ ? -40 : 40), top, width); });
  }
  withOpacity(ctx, eased, [&] { drawPage(ctx, scene_, kInsetX + (1 - eased) * (forward_ ? 40 : -40), top, width); });

  // The footer; the wide dot moves with the page.
  const auto dotsNow = dots(scene_.setup.step);
  const auto dotsBefore = previous_ ? dots(previous_->setup.step) : dotsNow;
  for (size_t i = 0; i < dotsNow.size(); ++i) {
    const Rect& a = dotsBefore[i];
    const Rect& b = dotsNow[i];
    const Rect dot{a.x + (b.x - a.x) * eased, b.y, a.width + (b.width - a.width) * eased, b.height};
    canvas.fillRounded(dot, 3, Color::white(0.18 + (0.9 - 0.18) * (dot.width - 6) / 12));
  }
  drawButtonRow(ctx, footerButtons(scene_.setup.step, scene_.setup.permissionsReady()), kWidth - kInsetX,
                kFooterBottom + kFooterHeight / 2, 12);
  appearances_.endFrame();
}

void SetupView::drawPage(DrawContext& ctx, const SetupScene& scene, double x, double top, double width) {
  switch (scene.setup.step) {
    case Step::permissions: PermissionsPage{scene.setup, scene.screenRelaunched}.draw(ctx, x, top, width); break;
    case Step::models: ModelsPage{scene.speech, scene.aligner}.draw(ctx, x, top, width); break;
    case Step::claude: scene.claude.draw(ctx, x, top, width); break;
    case Step::firstTake:
      FirstTakePage{scene.setup.account, scene.editorInstalled, scene.speech.kind == SpeechModel::Stage::Kind::ready}
          .draw(ctx, x, top, width);
      break;
    case Step::account: break;  // never entered
  }
}

bool SetupView::animating() const {
  if (transitionStart_ || appearances_.settling()) return true;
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
