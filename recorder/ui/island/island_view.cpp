#include "recorder/ui/island/island_view.h"

#include <cmath>
#include <functional>
#include <numbers>

#include "platform/ui/symbols.h"
#include "recorder/base/foundation/record_hotkey.h"

namespace recorder::island {

using platform::Point;
using platform::Rect;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::drawSymbol;
using platform::ui::Font;
using platform::ui::Layer;

namespace {

const Color kRed{1, 0.23, 0.19};
const Color kOrange{1, 0.62, 0.04};
const Color kGreen{0.2, 0.78, 0.35};

constexpr double kCapsuleHeight = 52, kInset = 16, kPadding = 14, kSpacing = 12;
constexpr double kLiftWhenHidden = 26, kScaleWhenHidden = 0.92;
const std::string kReadyText = std::string("Ready  ") + kRecordHotkey;

// One item of the capsule's row: its width, the room before it, and how it draws from a left
// edge at a vertical centre.
struct Item {
  double width = 0;
  std::function<void(Canvas&, double x, double midY)> draw;
  std::optional<Control> control;
  double gap = kSpacing;
};

// `text` in at most `maxLines` lines no wider than `width`; the last one ends in "…" when text
// is left over.
std::vector<std::string> wrap(Canvas& c, const std::string& text, const Font& font, double width, size_t maxLines) {
  auto lines = platform::ui::wrapLines(c, text, font, width);
  if (lines.size() <= maxLines) return lines;
  lines.resize(maxLines);
  std::string& last = lines.back();
  while (!last.empty() && c.measure(last + "…", font).width > width) {
    // One whole character off the end: its continuation bytes, then its first byte.
    while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0x80) last.pop_back();
    if (!last.empty()) last.pop_back();
  }
  last += "…";
  return lines;
}

// Lines of text centred on `midY`, each `lineHeight` apart, left-aligned at x or centred in `width`.
Item textBlock(Canvas& c, std::vector<std::string> lines, const Font& font, Color color, bool centred) {
  double width = 0;
  for (const auto& l : lines) width = std::max(width, c.measure(l, font).width);
  const double lineHeight = font.points * 1.25;
  Item item;
  item.width = width;
  item.draw = [lines, font, color, centred, width, lineHeight](Canvas& cv, double x, double midY) {
    const double top = midY + lineHeight * double(lines.size()) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
      const double lx = centred ? x + (width - cv.measure(lines[i], font).width) / 2 : x;
      cv.text(lines[i], {lx, top - lineHeight * double(i + 1) + (lineHeight - font.points) / 2 - 1}, font, color);
    }
  };
  return item;
}

Item fading(Canvas& c, const std::string& text) {
  return textBlock(c, {text}, Font{13, Font::Weight::Medium}, Color::white(0.85), false);
}

// Items side by side as one item.
Item row(std::vector<Item> parts, double spacing) {
  Item item;
  for (size_t i = 0; i < parts.size(); ++i) item.width += parts[i].width + (i ? spacing : 0);
  item.draw = [parts = std::move(parts), spacing](Canvas& cv, double x, double midY) {
    for (const auto& p : parts) {
      p.draw(cv, x, midY);
      x += p.width + spacing;
    }
  };
  return item;
}

// The waking ring: an arc over 0.28 of the circle that fades in along its length, turning once
// every 0.9 s.
void wakingRing(Canvas& c, const Rect& box, double lineWidth, double seconds) {
  const double turn = std::fmod(seconds / 0.9, 1.0) * 2 * std::numbers::pi;
  const double r = box.width / 2 - lineWidth / 2;
  const Point centre{box.x + box.width / 2, box.y + box.height / 2};
  constexpr int kSteps = 14;
  for (int i = 0; i < kSteps; ++i) {
    // Clockwise from the top, as the angle grows.
    auto at = [&](double f) {
      const double a = std::numbers::pi / 2 - (turn + f * 0.28 * 2 * std::numbers::pi);
      return Point{centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    };
    const double f0 = double(i) / kSteps, f1 = double(i + 1) / kSteps;
    c.line(at(f0), at(f1), Color::white(0.9 * std::min(1.0, f1 / (100.0 / 360 / 0.28))), lineWidth);
  }
}

// The status label's text identity: a new one cross-fades with the old.
std::string labelKey(const IslandState& s) {
  switch (s.mode) {
    case Mode::setup:
      if (s.cameraWarning) return "warning:" + *s.cameraWarning;
      return std::string(s.speechBusy ? "busy:" : "") + (s.warming ? std::string("Starting…") : kReadyText);
    case Mode::starting:
    case Mode::recording: return "clock:" + (s.mode == Mode::starting ? s.startingNote.value_or("") : "");
    case Mode::saving: return "Saving…";
    case Mode::done: return "done:" + s.status.value_or("Orvanta Recorder");
  }
  return {};
}

}  // namespace

bool showsCameraBubble(const IslandState& s) {
  return s.camera && !s.cameraWarning && s.mode != Mode::saving && s.mode != Mode::done;
}

std::string tooltip(Control control, const IslandState& s) {
  const bool live = s.mode == Mode::starting || s.mode == Mode::recording;
  switch (control) {
    case Control::record: return std::string(live ? "Stop (" : "Record (") + kRecordHotkey + ")";
    case Control::pause: return s.paused ? "Resume" : "Pause (what's recorded while paused is cut out)";
    case Control::discard:
      return s.discardArmed ? "Click again to throw this take away" : "Cancel and throw this take away";
    case Control::close: return "Close";
    case Control::cameraToggle: return s.camera ? "Camera on" : "Camera off";
    case Control::microphoneToggle: return s.microphone ? "Microphone on" : "Microphone off";
    case Control::systemAudioToggle: return "System audio";
    case Control::cameraMenu: return "Choose camera";
    case Control::microphoneMenu: return "Choose microphone";
    case Control::displayMenu: return "Display to record";
  }
  return {};
}

IslandView::IslandView() : presence_(0.42, 0.8, 0), width_(0.38, 0.86, 0), press_(0.2, 0.7, 1) {}

void IslandView::setShown(bool shown, double now) {
  shown_ = shown;
  presence_.setTarget(shown ? 1 : 0, now);
}

void IslandView::setPressed(std::optional<Control> control, double now) {
  if (control) pressed_ = control;
  press_.setTarget(control ? 0.9 : 1, now);
}

bool IslandView::animating(double now) const {
  return !presence_.settled(now) || !width_.settled(now) || !press_.settled(now) ||
         now - labelChangedAt_ < kCrossFadeSeconds || (presence_.target() > 0 && (pulsing_ || ringTurning_));
}

void IslandView::draw(Canvas& c, const IslandState& s, double now) {
  targets_.clear();
  std::vector<Item> items;

  // 1. The camera bubble, with the waking ring while the camera wakes.
  ringTurning_ = false;
  if (showsCameraBubble(s)) {
    const auto picture = s.cameraPicture;
    const bool ring = s.warming;
    ringTurning_ = ring;
    items.push_back({34, [picture, ring, now](Canvas& cv, double x, double midY) {
                       const Rect bubble{x, midY - 17, 34, 34};
                       cv.fillEllipse(bubble, Color::white(0.08));
                       if (picture) {
                         // Aspect fill, mirrored as in a mirror.
                         const double side = std::min(picture->width(), picture->height());
                         const Rect source{(picture->width() - side) / 2, (picture->height() - side) / 2, side, side};
                         cv.pushLayer({.anchor = {x + 17, midY}, .mirrored = true});
                         cv.pixels(*picture, source, bubble, bubble, 17);
                         cv.popLayer();
                       }
                       cv.strokeEllipse(bubble, Color::white(0.15), 1);
                       if (ring) wakingRing(cv, bubble, 2, now);
                     }});
  }

  // 2. The status label.
  Item label;
  pulsing_ = false;
  switch (s.mode) {
    case Mode::setup:
      if (s.cameraWarning) {
        const Font font{12, Font::Weight::Medium};
        auto text = textBlock(c, wrap(c, *s.cameraWarning, font, 300 - 18, 3), font, kOrange, false);
        Item symbol{14, [](Canvas& cv, double x, double midY) {
                      drawSymbol(cv, "video.slash.fill", {x, midY - 5, 14, 10}, kOrange);
                    }};
        label = row({symbol, text}, 5);
      } else {
        auto main = fading(c, s.warming ? std::string("Starting…") : kReadyText);
        if (s.speechBusy) {
          auto note = textBlock(c, {"Preparing transcription…"}, Font{11}, Color::white(0.5), false);
          label.width = std::max(main.width, note.width);
          label.draw = [main, note](Canvas& cv, double x, double midY) {
            main.draw(cv, x, midY + 7);
            note.draw(cv, x, midY - 8);
          };
        } else {
          label = main;
        }
      }
      break;
    case Mode::starting:
    case Mode::recording: {
      const bool live = s.mode == Mode::recording && !s.paused;
      if (live != liveDot_) dotSince_ = now;
      liveDot_ = live;
      pulsing_ = live;
      const double since = now - dotSince_;
      Item dot{8, [live, since](Canvas& cv, double x, double midY) {
                 cv.pushLayer({.opacity = live ? pulseOpacity(since) : 1});
                 cv.fillEllipse({x, midY - 4, 8, 8}, live ? kRed : Color::white(0.35));
                 cv.popLayer();
               }};
      Item text;
      if (s.mode == Mode::starting && s.startingNote) {
        text = fading(c, *s.startingNote);
      } else {
        const std::string clock = s.mode == Mode::starting ? "0:00" : s.paused ? "Paused" : s.clock;
        const double opacity = s.mode == Mode::recording ? 1 : 0.5;
        // Monospaced digits: the clock keeps its width as it counts.
        const double w = std::max(c.measure(clock, 13.0).width, c.measure("00:00", 13.0).width);
        text = {w, [clock, opacity](Canvas& cv, double x, double midY) {
                  cv.text(clock, {x, midY - 13 * 0.62}, 13.0, Color::white(opacity));
                }};
      }
      label = row({dot, text}, 8);
      break;
    }
    case Mode::saving: label = fading(c, "Saving…"); break;
    case Mode::done: {
      auto text = textBlock(c, wrap(c, s.status.value_or("Orvanta Recorder"), Font{13, Font::Weight::Medium}, 300, 2),
                            Font{13, Font::Weight::Medium}, Color::white(0.85), true);
      if (s.linkCopied) {
        Item check{16, [](Canvas& cv, double x, double midY) {
                     drawSymbol(cv, "checkmark.circle.fill", {x, midY - 8, 16, 16}, kGreen);
                   }};
        label = row({check, text}, 6);
      } else {
        label = text;
      }
      break;
    }
  }
  // A new text: the old one fades out before the new one fades in.
  const std::string key = labelKey(s);
  if (firstDraw_) {
    labelKey_ = key;
  } else if (key != labelKey_) {
    labelKey_ = key;
    labelChangedAt_ = shown_ ? now : -1e9;
    previousLabel_ = label_;
  }
  label_ = {label.width, label.draw};
  const double sinceChange = now - labelChangedAt_;
  if (sinceChange < kCrossFadeSeconds && previousLabel_.draw) {
    const Item old{previousLabel_.width, previousLabel_.draw}, fresh = label;
    label.width = std::max(old.width, fresh.width);
    label.draw = [old, fresh, sinceChange](Canvas& cv, double x, double midY) {
      cv.pushLayer({.opacity = fadeOutOpacity(sinceChange)});
      old.draw(cv, x, midY);
      cv.popLayer();
      cv.pushLayer({.opacity = fadeInOpacity(sinceChange)});
      fresh.draw(cv, x, midY);
      cv.popLayer();
    };
  }
  items.push_back(label);

  // 3. The microphone meter: four bars 3 pt wide, 6 to 15 pt high.
  if (s.microphone && (s.mode == Mode::setup || s.mode == Mode::starting || s.mode == Mode::recording)) {
    const int lit = litBars(s.level);
    items.push_back(
        {4 * 3 + 3 * 2, [lit](Canvas& cv, double x, double midY) {
           for (int i = 0; i < 4; ++i) {
             const double h = 6 + 3 * i;
             cv.fillRounded({x + i * 5, midY - h / 2, 3, h}, 1.5, i < lit ? kGreen.withAlpha(0.9) : Color::white(0.18));
           }
         }});
  }

  // 4. The source controls, in setup only.
  if (s.mode == Mode::setup) {
    items.push_back({1, [](Canvas& cv, double x, double midY) { cv.fill({x, midY - 9, 1, 18}, Color::white(0.15)); }});
    auto toggle = [](const char* onIcon, const char* offIcon, bool on, Control control) {
      const std::string icon = on ? onIcon : offIcon;
      return Item{22,
                  [icon, on](Canvas& cv, double x, double midY) {
                    drawSymbol(cv, icon, {x + 4, midY - 6.5, 14, 13}, Color::white(on ? 0.9 : 0.35));
                  },
                  control};
    };
    auto chevron = [](Control control) {
      return Item{12,
                  [](Canvas& cv, double x, double midY) {
                    drawSymbol(cv, "chevron.down", {x + 2, midY - 4, 8, 8}, Color::white(0.55));
                  },
                  control, 0};
    };
    items.push_back(toggle("video.fill", "video.slash.fill", s.camera, Control::cameraToggle));
    items.push_back(chevron(Control::cameraMenu));
    items.push_back(toggle("mic.fill", "mic.slash.fill", s.microphone, Control::microphoneToggle));
    items.push_back(chevron(Control::microphoneMenu));
    items.push_back(toggle("speaker.wave.2.fill", "speaker.slash.fill", s.systemAudio, Control::systemAudioToggle));
    items.push_back({18,
                     [](Canvas& cv, double x, double midY) {
                       drawSymbol(cv, "display", {x + 2, midY - 6, 14, 12}, Color::white(0.8));
                     },
                     Control::displayMenu});
  }

  // 5. Record / stop: a red dot, or a stop square while live.
  if (s.mode != Mode::saving && s.mode != Mode::done) {
    const bool live = s.mode == Mode::starting || s.mode == Mode::recording;
    items.push_back({30,
                     [live](Canvas& cv, double x, double midY) {
                       cv.fillEllipse({x, midY - 15, 30, 30}, Color::white(0.12));
                       const double side = live ? 11 : 13;
                       cv.fillRounded({x + 15 - side / 2, midY - side / 2, side, side}, live ? 3 : 6.5, kRed);
                     },
                     Control::record});
  }
  // 6. Pause / resume and discard while recording.
  if (s.mode == Mode::recording) {
    const bool paused = s.paused;
    items.push_back(
        {26,
         [paused](Canvas& cv, double x, double midY) {
           cv.fillEllipse({x, midY - 13, 26, 26}, Color::white(paused ? 0.2 : 0.1));
           drawSymbol(cv, paused ? "play.fill" : "pause.fill", {x + 8.5, midY - 5, 9, 10}, Color::white(0.85));
         },
         Control::pause});
    if (s.discardArmed) {
      const Font f{12, Font::Weight::Semibold};
      const double w = c.measure("Discard", f).width + 20;
      items.push_back({w,
                       [w, f](Canvas& cv, double x, double midY) {
                         cv.fillRounded({x, midY - 12, w, 24}, 12, kRed.withAlpha(0.85));
                         cv.text("Discard", {x + 10, midY - 7}, f, Color::white());
                       },
                       Control::discard});
    } else {
      items.push_back({24,
                       [](Canvas& cv, double x, double midY) {
                         drawSymbol(cv, "trash", {x + 6.5, midY - 6.5, 11, 13}, Color::white(0.55));
                       },
                       Control::discard});
    }
  }
  // 7. Close, in setup.
  if (s.mode == Mode::setup) {
    items.push_back({20,
                     [](Canvas& cv, double x, double midY) {
                       drawSymbol(cv, "xmark", {x + 6, midY - 4, 8, 8}, Color::white(0.5));
                     },
                     Control::close});
  }

  // The capsule: its width follows its content with a spring while shown.
  double contentWidth = 2 * kPadding;
  for (size_t i = 0; i < items.size(); ++i) contentWidth += items[i].width + (i ? items[i].gap : 0);
  if (firstDraw_ || !shown_) {
    width_.jump(contentWidth);
  } else {
    width_.setTarget(contentWidth, now);
  }
  firstDraw_ = false;
  const double p = presence_.value(now);
  if (p <= 0.001 && presence_.settled(now)) return;  // hidden

  const double width = std::max(2 * kPadding, width_.value(now));
  const double right = kPanelWidth - kInset;
  const Rect capsule{right - width, kInset, width, kCapsuleHeight};
  // Springing in: up from 26 pt below, from 92 % about the bottom-trailing corner, fading in.
  const double scale = kScaleWhenHidden + (1 - kScaleWhenHidden) * p, lift = -kLiftWhenHidden * (1 - p);
  c.pushLayer({.opacity = std::clamp(p, 0.0, 1.0), .scale = scale, .anchor = {right, kInset}, .offset = {0, lift}});
  capsule_ = Rect{right - width * scale, kInset + lift, width * scale, kCapsuleHeight * scale};
  c.fillRounded(capsule, kCapsuleHeight / 2, Color::black(0.8), platform::ui::Shadow{{0, -6}, 16, Color::black(0.35)});
  c.strokeRounded(capsule, kCapsuleHeight / 2, Color::white(0.09), 1);
  c.pushLayer({.clip = capsule, .clipRadius = kCapsuleHeight / 2});
  // Laid out from the trailing edge, so a growing capsule uncovers its leading items.
  double x = right - kPadding;
  const double midY = kInset + kCapsuleHeight / 2;
  const double pressScale = press_.value(now);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    x -= it->width;
    const bool pressed = it->control && it->control == pressed_ && pressScale != 1;
    if (pressed) c.pushLayer({.scale = pressScale, .anchor = {x + it->width / 2, midY}});
    it->draw(c, x, midY);
    if (pressed) c.popLayer();
    if (it->control) {
      // Hit areas in the panel's points, where the capsule sits when fully shown.
      targets_.push_back({Rect{x, kInset, it->width, kCapsuleHeight}, *it->control});
    }
    x -= it->gap;
  }
  c.popLayer();
  c.popLayer();
}

std::optional<Control> IslandView::hit(Point p) const {
  for (const auto& t : targets_)
    if (t.area.contains(p)) return t.control;
  return std::nullopt;
}

std::optional<Rect> IslandView::frameOf(Control control) const {
  for (const auto& t : targets_)
    if (t.control == control) return t.area;
  return std::nullopt;
}

}  // namespace recorder::island
