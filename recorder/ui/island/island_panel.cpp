#include "recorder/ui/island/island_panel.h"

#include <chrono>

#include "platform/capture/x11/displays.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/capture/devices/capture_device_list.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/engine/speech_model.h"

namespace recorder {

using island::Control;
using island::kPanelHeight;
using island::kPanelWidth;
using Phase = RecorderPhase::Phase;

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(33);
constexpr int kPictureSide = 68;  // the 34 pt bubble at two pixels per point

}  // namespace

std::unique_ptr<IslandPanel> IslandPanel::make(RecorderPhase& controller, platform::MainLoop& loop) {
  std::unique_ptr<IslandPanel> panel(new IslandPanel(controller, loop));
  panel->window_ = platform::ui::FloatingPanel::make({kPanelWidth, kPanelHeight}, *panel);
  if (!panel->window_) return nullptr;
  auto* self = panel.get();
  panel->window_->onMoved = [self](platform::Point topLeft) {
    if (!self->area_ || !self->window_->isVisible()) return;
    const auto& v = *self->area_;
    // Bottom-left frames measured up from the visible frame's bottom.
    island::storeOffset(platform::UserDefaults::standard(), {v.x, 0, v.width, v.height},
                        {topLeft.x, v.y + v.height - topLeft.y - kPanelHeight, kPanelWidth, kPanelHeight});
  };
  return panel;
}

IslandPanel::IslandPanel(RecorderPhase& controller, platform::MainLoop& loop)
    : controller_(controller),
      loop_(loop),
      discard_(loop,
               [this] {
                 if (window_) window_->redraw();
               }),
      life_(loop) {}

double IslandPanel::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

island::IslandState IslandPanel::state(RecorderPhase& c, bool discardArmed) {
  island::IslandState s;
  s.mode = island::mode(c.phase(), c.autoRoll(), c.cameraWarning().has_value());
  s.warming = c.phase() == Phase::warming;
  s.cameraWarning = c.cameraWarning();
  s.startingNote = c.startingNote();
  if (auto status = c.status()) {
    s.status = status->text;
    s.linkCopied = status->linkCopied;
  }
  const auto stage = SpeechModel::shared().stage().kind;
  s.speechBusy = stage == SpeechModel::Stage::Kind::downloading || stage == SpeechModel::Stage::Kind::preparing;
  s.paused = c.paused();
  if (s.mode == island::Mode::recording) s.clock = island::elapsedText(c.takeSeconds(std::chrono::system_clock::now()));
  const auto settings = c.settings();
  s.camera = settings.camera;
  s.microphone = settings.microphone;
  s.systemAudio = settings.systemAudio;
  s.level = c.micLevel();
  s.discardArmed = discardArmed;
  return s;
}

platform::PixelBufferRef IslandPanel::cameraPicture() {
  const auto frame = controller_.latestCamera();
  const auto pixels = frame ? frame->imageBuffer() : nullptr;
  if (!pixels) return picture_ = lastFrame_ = nullptr;
  if (pixels == lastFrame_) return picture_;
  lastFrame_ = pixels;
  // The middle square of the frame, scaled for the bubble.
  const int side = std::min(pixels->width(), pixels->height());
  auto picture = platform::PixelBuffer::make(platform::PixelFormat::BGRA, kPictureSide, kPictureSide);
  const platform::PixelRect crop{(pixels->width() - side) / 2, (pixels->height() - side) / 2, side, side};
  picture_ = scaler_.scale(*pixels, crop, *picture) ? std::move(picture) : nullptr;
  return picture_;
}

void IslandPanel::present(uint32_t displayID) {
  ++hideGeneration_;                           // a pending order-out no longer applies
  if (window_->isVisible() && shown_) return;  // a panel that is up stays where it is
  // The screen of the display to record, else the main screen.
  std::optional<platform::Rect> bounds;
  if (auto display = platform::DisplayList::find(displayID)) bounds = display->rootBounds;
  const auto frame = platform::ui::visibleFrame(bounds).value_or(platform::Rect{});
  area_.reset();
  const auto o =
      island::origin({frame.x, 0, frame.width, frame.height}, island::storedOffset(platform::UserDefaults::standard()));
  window_->moveTo({o.x, frame.y + frame.height - o.y - kPanelHeight});
  area_ = frame;
  window_->orderFront();
  shown_ = true;
  // The island springs in once the panel is on screen.
  const uint64_t generation = hideGeneration_;
  life_.async([this, generation] {
    if (generation == hideGeneration_ && shown_) view_.setShown(true, now());
  });
  frames_ = loop_.scheduleTimer(kFrameInterval, [this] { tick(); });
}

void IslandPanel::dismiss() {
  shown_ = false;
  view_.setShown(false, now());
  const uint64_t generation = ++hideGeneration_;
  life_.asyncAfter(std::chrono::milliseconds(320), [this, generation] {
    if (generation != hideGeneration_ || shown_) return;
    frames_.cancel();
    window_->orderOut();
  });
}

void IslandPanel::tick() {
  const auto mode = island::mode(controller_.phase(), controller_.autoRoll(), controller_.cameraWarning().has_value());
  if (lastMode_ && mode != *lastMode_) {
    discard_.disarm();                                                       // a change of mode disarms at once
    if (mode == island::Mode::setup) CaptureDeviceList::shared().refresh();  // the device menus are current
  }
  if (!lastMode_ && mode == island::Mode::setup) CaptureDeviceList::shared().refresh();
  const bool changed = mode != lastMode_;
  lastMode_ = mode;
  // Ten pictures a second for the clock and the meter; thirty while something moves.
  const bool moving = view_.animating(now()) || (controller_.settings().camera && controller_.latestCamera());
  if (changed || moving || ++ticks_ % 3 == 0) window_->redraw();
}

void IslandPanel::draw(platform::ui::Canvas& canvas) {
  auto s = state(controller_, discard_.armed());
  if (island::showsCameraBubble(s)) s.cameraPicture = cameraPicture();
  view_.draw(canvas, s, now());
}

std::optional<std::vector<platform::ui::PanelView::RoundedRect>> IslandPanel::shape() const {
  // Only the capsule: its shadow needs a compositing manager to blend.
  const auto capsule = view_.capsule();
  if (!capsule) return std::vector<RoundedRect>{};
  const double radius = capsule->height / 2;
  return std::vector<RoundedRect>{{*capsule, radius}};
}

void IslandPanel::pressed(std::optional<platform::Point> location) {
  view_.setPressed(location ? view_.hit(*location) : std::nullopt, now());
  window_->redraw();
}

std::string IslandPanel::tooltip(platform::Point location) {
  const auto control = view_.hit(location);
  return control ? island::tooltip(*control, state(controller_, discard_.armed())) : std::string();
}

void IslandPanel::mouseDown(platform::Point location) {
  const auto control = view_.hit(location);
  if (!control) return;
  // Each toggle is one change of the whole settings value.
  auto settings = controller_.settings();
  switch (*control) {
    case Control::record: controller_.recordButton(); break;
    case Control::pause: controller_.togglePause(); break;
    case Control::discard:
      if (discard_.click()) controller_.cancel();
      break;
    case Control::close: controller_.dismiss(); break;
    case Control::cameraToggle:
      settings.camera = !settings.camera;
      controller_.setSettings(settings);
      break;
    case Control::microphoneToggle:
      settings.microphone = !settings.microphone;
      controller_.setSettings(settings);
      break;
    case Control::systemAudioToggle:
      settings.systemAudio = !settings.systemAudio;
      controller_.setSettings(settings);
      break;
    case Control::cameraMenu:
    case Control::microphoneMenu:
    case Control::displayMenu: openMenu(*control); break;
  }
  window_->redraw();
}

void IslandPanel::openMenu(Control control) {
  const auto anchor = view_.frameOf(control);
  if (!anchor) return;
  auto toChoices = [](const std::vector<island::MenuRow>& rows) {
    std::vector<platform::ui::MenuChoice> choices;
    for (const auto& r : rows) choices.push_back({r.title, r.selected, r.enabled});
    return choices;
  };
  const auto settings = controller_.settings();
  auto& devices = CaptureDeviceList::shared();
  if (control == Control::displayMenu) {
    std::vector<island::ScreenChoice> screens;
    for (const auto& d : platform::DisplayList::current()) screens.push_back({d.id, d.title()});
    const auto area = controller_.recordAreaTitle();
    window_->popUpMenu("Display", toChoices(island::displayRows(screens, settings.displayID, area)), *anchor,
                       [this, screens, areaShown = area.has_value()](size_t row) {
                         const auto choice = island::displayChoice(screens, row, areaShown);
                         if (choice.changes) controller_.chooseDisplay(choice.displayID);
                       });
    return;
  }
  const bool camera = control == Control::cameraMenu;
  const auto list = camera ? devices.cameras.get() : devices.microphones.get();
  const auto rows = camera ? island::deviceRows(list, settings.cameraID, devices.defaultCameraID.get())
                           : island::deviceRows(list, settings.microphoneID, devices.defaultMicrophoneID.get());
  // Picking a device also switches its source on.
  window_->popUpMenu(camera ? "Camera" : "Microphone", toChoices(rows), *anchor, [this, list, camera](size_t row) {
    if (row >= list.size()) return;  // "None connected"
    auto s = controller_.settings();
    if (camera) {
      s.camera = true;
      s.cameraID = list[row].uniqueID;
    } else {
      s.microphone = true;
      s.microphoneID = list[row].uniqueID;
    }
    controller_.setSettings(s);
  });
}

}  // namespace recorder
