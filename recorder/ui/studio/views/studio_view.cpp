#include "recorder/ui/studio/views/studio_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_device_list.h"
#include "recorder/ui/studio/style/studio_style.h"
#include "recorder/ui/studio/top_bar/studio_top_bar.h"
#include "recorder/services/transcription/engine/speech_model.h"

namespace recorder::studio {

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Font;
using W = Font::Weight;
using Phase = RecorderController::Phase;

Color white(double a) { return Color::white(a); }
const Color kRed{1.0, 0.23, 0.19, 1};
const Color kOrange{1.0, 0.58, 0.0, 1};

double lineHeight(Canvas& c, const Font& f) { return c.measure("Ag", f).height; }

// `text` cut to `width` points with "…".
std::string fitted(Canvas& c, std::string text, const Font& f, double width) {
  if (c.measure(text, f).width <= width) return text;
  while (!text.empty() && c.measure(text + "\u2026", f).width > width) {
    text.pop_back();
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  }
  return text + "\u2026";
}

}  // namespace

StudioView::StudioView(RecorderController& controller, StudioNotes& notes, platform::MainLoop& loop,
                       SpeechModel* speech)
    : c_(controller), notes_(notes), speech_(speech), discard_(loop, [this] {
        if (actions_.redraw) actions_.redraw();
      }) {
  // Every change of phase disarms "Start over" (the one at subscription is no change).
  phase_ = c_.published().phase.subscribe(loop, [this, first = true](const Phase&) mutable {
    if (first) {
      first = false;
      return;
    }
    discard_.disarm();
    if (actions_.redraw) actions_.redraw();
  });
}

StageLook StudioView::look() const {
  bool preparing = false;
  if (speech_) {
    const auto kind = speech_->stage().kind;
    preparing = kind == SpeechModel::Stage::Kind::downloading || kind == SpeechModel::Stage::Kind::preparing;
  }
  return stageLook({c_.phase(), c_.mode(), c_.status(), c_.cameraWarning(), preparing, notes_.visible(),
                    discard_.armed(), CaptureDeviceList::shared().cameras.get().empty()});
}

bool StudioView::animating() const {
  const Phase p = c_.phase();
  return p == Phase::warming || p == Phase::ready || p == Phase::rolling;
}

void StudioView::draw(Canvas& c) {
  const auto now = std::chrono::system_clock::now();
  const StageLook l = look();
  const Size size = size_;

  const double top = size.height - kTopBarHeight;
  const Rect area{28, kControlsHeight + 8, std::max(0.0, size.width - 56), std::max(0.0, top - kControlsHeight - 16)};
  const auto aspect = c_.settings().studioAspect;
  const Size s = stageSize({area.width, area.height}, aspect);
  const Rect stage{area.x + (area.width - s.width) / 2, area.y + (area.height - s.height) / 2, s.width, s.height};
  drawStage(c, stage, l, now);
  drawControls(c, size, l);

  // The bar last: its open panel lies over the stage.
  bar_ = TopBarContent{};
  bar_.bar = StudioTopBar::of(c_);
  if (!bar_.bar.devicesEnabled()) open_ = TopBarContent::OpenPanel::none;  // a disabled pill closes its panel
  bar_.notes = StudioTopBar::notesPill(notes_.text.get(), notes_.shown.get());
  auto& devices = CaptureDeviceList::shared();
  bar_.camera = bar_.bar.cameraPill(devices.cameras.get(), devices.defaultCameraID.get());
  bar_.microphone = bar_.bar.microphonePill(devices.microphones.get(), devices.defaultMicrophoneID.get());
  bar_.open = open_;
  bar_.pointerOverNotes = hoverNotes_;
  barLayout_ = drawTopBar(c, size.width, size.height, bar_);
}

void StudioView::drawStage(Canvas& c, const Rect& stage, const StageLook& l, platform::WallTime now) {
  c.fillRounded(stage, 14, white(0.03), platform::ui::Shadow{{0, -10}, 24, Color::black(0.4)});
  if (l.cameraShown) drawCamera(c, stage);

  if (l.waking) {
    const auto note = c_.startingNote();
    if (!waking_) {
      waking_.emplace(note, now);  // each warm-up starts its own clock
      sweepStart_ = now;
    } else {
      waking_->setNote(note, now);
    }
    drawWaking(c, stage, *waking_, now, std::chrono::duration<double>(now - sweepStart_).count());
  } else {
    waking_.reset();
  }
  drawMessage(c, stage, l);
  const Color border = l.borderRed ? kRed.withAlpha(0.55) : white(0.08);
  const double inset = l.borderWidth / 2;
  c.strokeRounded({stage.x + inset, stage.y + inset, stage.width - 2 * inset, stage.height - 2 * inset}, 14 - inset,
                  border, l.borderWidth);
  drawCorner(c, stage, l, now);
}

void StudioView::drawCamera(Canvas& c, const Rect& stage) {
  const auto& av = c_.av();
  const auto frame = av ? av->latestCamera() : std::nullopt;
  if (!frame || !frame->imageBuffer()) return;
  const auto& image = *frame->imageBuffer();
  const int w = std::max(1, static_cast<int>(std::lround(stage.width)));
  const int h = std::max(1, static_cast<int>(std::lround(stage.height)));
  if (!picture_ || picture_->width() != w || picture_->height() != h || pictureTime_ != frame->presentationTime()) {
    // The middle of the picture in the stage's proportions fills the stage.
    platform::PixelRect crop{0, 0, image.width(), image.height()};
    const double ratio = stage.width / stage.height;
    if (double(image.width()) / image.height() > ratio) {
      crop.width = static_cast<int>(std::lround(image.height() * ratio));
      crop.x = (image.width() - crop.width) / 2;
    } else {
      crop.height = static_cast<int>(std::lround(image.width() / ratio));
      crop.y = (image.height() - crop.height) / 2;
    }
    if (!picture_ || picture_->width() != w || picture_->height() != h)
      picture_ = platform::PixelBuffer::make(platform::PixelFormat::BGRA, w, h);
    if (!picture_ || !scaler_.scale(image, crop, *picture_)) {
      picture_.reset();
      return;
    }
    pictureTime_ = frame->presentationTime();
  }
  c.pixels(*picture_, {0, 0, double(w), double(h)}, stage, stage, 14);
}

void StudioView::drawMessage(Canvas& c, const Rect& stage, const StageLook& l) {
  tryAgain_.reset();
  if (!l.message) return;
  const Font font{13, W::Medium}, buttonFont{12.5, W::Semibold};
  const double icon = l.messageSymbol ? 14 + 8 : 0;
  const double maxText = std::min(420.0, stage.width - 24) - 32 - icon;
  const auto lines = balancedLines(c, *l.message, font, std::max(40.0, maxText));
  double textW = 0;
  for (const auto& line : lines) textW = std::max(textW, c.measure(line, font).width);
  const double lh = lineHeight(c, font);
  const Size bubble{textW + icon + 32, lh * double(lines.size()) + 20};
  const double buttonH = l.tryAgain ? lineHeight(c, buttonFont) + 8 : 0;
  const double total = bubble.height + (l.tryAgain ? 12 + buttonH : 0);
  const double cx = stage.x + stage.width / 2;
  const Rect box{cx - bubble.width / 2, stage.y + stage.height / 2 + total / 2 - bubble.height, bubble.width,
                 bubble.height};
  c.fillRounded(box, 10, Color::black(0.55));
  double x = box.x + 16;
  if (l.messageSymbol) {
    drawSymbol(c, *l.messageSymbol, {x, box.y + box.height / 2 - 7, 14, 14}, l.messageWarns ? kOrange : white(1));
    x += icon;
  }
  double y = box.maxY() - 10;
  for (const auto& line : lines) {
    const double lw = c.measure(line, font).width;
    c.text(line, {x + (textW - lw) / 2, y - lh}, font, white(0.85));  // several lines are centred
    y -= lh;
  }
  if (l.tryAgain) {
    const std::string title = "Try Again";
    const double tw = c.measure(title, buttonFont).width;
    const Rect button{cx - tw / 2 - 12, box.y - 12 - buttonH, tw + 24, buttonH};
    c.fillRounded(button, buttonH / 2, white(0.1));
    c.text(title, {cx - tw / 2, button.y + 4}, buttonFont, white(0.92));
    tryAgain_ = button;
  }
}

void StudioView::drawCorner(Canvas& c, const Rect& stage, const StageLook& l, platform::WallTime now) {
  card_.reset();
  const double x = stage.x + 14;
  double top = stage.maxY() - 14;
  if (l.recordingPill) {
    const auto started = c_.rollStartedAt().value_or(now);
    const std::string clock = stageElapsed(std::chrono::duration<double>(now - started).count());
    const double tw = c.measure(clock, 12.5).width;
    const Rect pill{x, top - 26, 10 + 8 + 7 + tw + 10, 26};
    c.fillRounded(pill, 13, Color::black(0.55));
    c.fillEllipse({pill.x + 10, pill.y + 9, 8, 8}, kRed);  // the live record dot
    c.text(clock, {pill.x + 10 + 8 + 7, pill.y + (26 - c.measure(clock, 12.5).height) / 2}, 12.5, white(1));
    top -= 26 + 10;
  }
  if (!l.pointsCard) return;
  const auto points = StudioNotes::points(notes_.text.get());
  const auto n = static_cast<int64_t>(points.size());
  const double columnW = stage.width - 28;
  const double inner = std::max(40.0, std::min(460.0, columnW - 28));
  const Font headFont{10, W::Bold}, arrowsFont{10, W::Semibold}, pointFont{18, W::Semibold}, nextFont{12, W::Regular};
  auto current = wrapLines(c, notes_.currentPoint().value_or(""), pointFont, inner);
  if (current.size() > 3) {
    current.resize(3);
    current[2] = fitted(c, current[2] + " \u2026", pointFont, inner);
  }
  const auto next = notes_.nextPoint();
  const double headH = lineHeight(c, headFont), pointH = lineHeight(c, pointFont), nextH = lineHeight(c, nextFont);
  const double height =
      10 + headH + 5 + pointH * double(std::max<size_t>(current.size(), 1)) + (next ? 5 + nextH : 0) + 10;
  const Rect card{x + (columnW - inner - 28) / 2, top - height, inner + 28, height};
  c.fillRounded(card, 12, Color::black(0.6));
  double y = card.maxY() - 10;
  c.text(pointsHeading(notes_.index.get(), n), {card.x + 14, y - headH}, headFont, white(0.5));
  const double aw = c.measure("\u2190 \u2192", arrowsFont).width;
  c.text("\u2190 \u2192", {card.maxX() - 14 - aw, y - headH}, arrowsFont, white(0.35));
  y -= headH + 5;
  for (const auto& line : current) {
    c.text(line, {card.x + 14, y - pointH}, pointFont, white(1));
    y -= pointH;
  }
  if (current.empty()) y -= pointH;
  if (next) c.text(fitted(c, "Next: " + *next, nextFont, inner), {card.x + 14, y - 5 - nextH}, nextFont, white(0.45));
  card_ = card;
}

void StudioView::drawControls(Canvas& c, Size size, const StageLook& l) {
  const double mid = kControlsHeight / 2;
  startOver_.reset();
  // The left slot: "Start over" while a take rolls, else the microphone meter.
  if (l.discardSlot) {
    const bool armed = discard_.armed();
    const Font font{12, W::Semibold};
    const double tw = c.measure(l.discardTitle, font).width;
    const Rect button{28, mid - 15, 12 + 12 + 6 + tw + 12, 30};
    c.fillRounded(button, 15, armed ? kRed.withAlpha(0.85) : white(0.06));
    const Color fg = white(armed ? 1 : 0.6);
    drawSymbol(c, "trash", {button.x + 12, mid - 6, 12, 12}, fg);
    c.text(l.discardTitle, {button.x + 12 + 12 + 6, mid - c.measure(l.discardTitle, font).height / 2}, font, fg);
    startOver_ = button;
  } else {
    drawSymbol(c, "mic.fill", {28, mid - 7, 14, 14}, white(0.6));
    const int lit = island::litBars(c_.mic().level.get());
    for (int i = 0; i < 4; ++i) {
      const double h = 6 + 3 * i;
      c.fillRounded({28 + 14 + 8 + i * 6.0, mid - h / 2, 3, h}, 1.5, white(i < lit ? 0.85 : 0.2));
    }
  }

  // The record disc, a small square while the take rolls.
  const double opacity = pressStyle(l.recordEnabled, false).opacity;
  const Rect ring{size.width / 2 - 30, mid - 30, 60, 60};
  c.fillEllipse(ring, white(0.1 * opacity));
  c.strokeEllipse(ring, white(0.22 * opacity), 2);
  const double side = l.recordSquare ? 22 : 44;
  // A button that cannot act is grey, not a dimmed red that still reads as "record".
  c.fillRounded({size.width / 2 - side / 2, mid - side / 2, side, side}, l.recordSquare ? 5 : 22,
                l.recordEnabled ? kRed : white(0.28));
  record_ = ring;

  if (l.statusLine) {
    const Font font{12, W::Regular};
    const std::string text = fitted(c, *l.statusLine, font, 200);
    const auto m = c.measure(text, font);
    c.text(text, {size.width - 28 - m.width, mid - m.height / 2}, font, white(0.4));
  }
}

bool StudioView::mouseDown(Point p) {
  using Open = TopBarContent::OpenPanel;
  const auto redraw = [this] {
    if (actions_.redraw) actions_.redraw();
  };
  // An open panel takes the click: a row picks its device; anywhere else closes the panel.
  if (open_ != Open::none) {
    const auto& pill = open_ == Open::camera ? bar_.camera : bar_.microphone;
    for (size_t i = 0; i < barLayout_.panelRows.size() && i < pill.ids.size(); ++i) {
      if (!barLayout_.panelRows[i].contains(p)) continue;
      if (open_ == Open::camera) chooseCamera(c_, pill.ids[i]);
      else chooseMicrophone(c_, pill.ids[i]);
      break;
    }
    open_ = Open::none;  // also a click on the open pill itself
    redraw();
    return true;
  }

  if (p.y >= size_.height - kTopBarHeight) {
    if (barLayout_.windowButtons[0].contains(p)) {
      if (actions_.close) actions_.close();
      return true;
    }
    if (barLayout_.windowButtons[1].contains(p)) {
      if (actions_.minimize) actions_.minimize();
      return true;
    }
    if (barLayout_.windowButtons[2].contains(p)) {
      if (actions_.zoom) actions_.zoom();
      return true;
    }
    const auto& bar = bar_.bar;
    if (barLayout_.notes.contains(p)) {
      if (bar.wholeBarEnabled() && bar.notesEnabled()) notes_.showEditor();
      return true;
    }
    const auto shapes = bar.shapeButtons();
    for (size_t i = 0; i < barLayout_.shapes.size() && i < shapes.size(); ++i) {
      if (!barLayout_.shapes[i].contains(p)) continue;
      if (bar.wholeBarEnabled() && !bar.rolling) chooseShape(c_, shapes[i].shape);
      redraw();
      return true;
    }
    if (barLayout_.camera.contains(p) || barLayout_.microphone.contains(p)) {
      if (bar.devicesEnabled()) {
        open_ = barLayout_.camera.contains(p) ? Open::camera : Open::microphone;
        CaptureDeviceList::shared().refresh();
      }
      redraw();
      return true;
    }
    return false;  // the bar's empty parts move the window
  }

  const StageLook l = look();
  if (record_ && record_->contains(p)) {
    if (l.recordEnabled) c_.recordButton();
  } else if (startOver_ && startOver_->contains(p) && l.discardSlot) {
    if (discard_.click()) {
      c_.cancel();  // the take is dropped; the studio warms up again
      c_.enterStudio();
    }
  } else if (tryAgain_ && tryAgain_->contains(p) && l.tryAgain) {
    c_.enterStudio();
  } else if (card_ && card_->contains(p)) {
    notes_.go(notes_.index.get() + 1);
  }
  redraw();
  return true;  // the window does not move by its background
}

void StudioView::mouseDoubleClicked(Point p) {
  // The bar's empty parts do what a double click on a title bar does.
  if (p.y < size_.height - kTopBarHeight || open_ != TopBarContent::OpenPanel::none) return;
  const Rect* controls[] = {&barLayout_.notes, &barLayout_.camera, &barLayout_.microphone};
  for (const Rect* r : controls)
    if (r->contains(p)) return;
  for (const auto& r : barLayout_.shapes)
    if (r.contains(p)) return;
  for (const auto& r : barLayout_.windowButtons)
    if (r.contains(p)) return;
  switch (titleBarDoubleClickAction()) {
    case TitleBarAction::none: break;
    case TitleBarAction::minimize:
      if (actions_.minimize) actions_.minimize();
      break;
    case TitleBarAction::zoom:
      if (actions_.zoom) actions_.zoom();
      break;
  }
}

void StudioView::mouseMoved(Point p) {
  const bool over = barLayout_.notes.contains(p);
  if (over == hoverNotes_) return;
  hoverNotes_ = over;
  if (actions_.redraw) actions_.redraw();
}

std::string StudioView::tooltip(Point p) {
  // An open panel covers the stage: its rows have no help of their own.
  if (open_ != TopBarContent::OpenPanel::none) return {};
  if (barLayout_.notes.contains(p)) return StudioTopBar::notesHelp();
  const auto shapes = bar_.bar.shapeButtons();
  for (size_t i = 0; i < barLayout_.shapes.size() && i < shapes.size(); ++i)
    if (barLayout_.shapes[i].contains(p)) return shapes[i].help;
  if (barLayout_.camera.contains(p)) return bar_.camera.help;
  if (barLayout_.microphone.contains(p)) return bar_.microphone.help;
  const StageLook l = look();
  if (record_ && record_->contains(p)) return l.recordHelp;
  if (startOver_ && startOver_->contains(p) && l.discardSlot) return l.discardHelp;
  if (card_ && card_->contains(p)) return kPointsCardHelp;
  return {};
}

void StudioView::keyDown(platform::ui::Key key) {
  using platform::ui::Key;
  if (key == Key::Space) {
    if (look().recordEnabled) c_.recordButton();  // the disabled button ignores its shortcut
  } else if ((key == Key::LeftArrow || key == Key::RightArrow) && notes_.visible()) {
    notes_.go(notes_.index.get() + (key == Key::LeftArrow ? -1 : 1));
  }
}

}  // namespace recorder::studio
