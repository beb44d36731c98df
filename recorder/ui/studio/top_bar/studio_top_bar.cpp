#include "recorder/ui/studio/top_bar/studio_top_bar.h"

#include <algorithm>
#include <cctype>

#include "recorder/ui/studio/notes/studio_notes.h"

namespace recorder::studio {

namespace {

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

DevicePill devicePill(const std::string& symbol, const std::string& fallback, const std::vector<CaptureDevice>& devices,
                      const std::optional<std::string>& current) {
  DevicePill pill;
  std::string title = fallback;
  if (current)
    for (const auto& d : devices)
      if (d.uniqueID == *current) {
        title = d.localizedName;
        break;
      }
  pill.label = PillLabel{symbol, title, std::nullopt, false, true};
  pill.help = title == fallback ? "Choose " + lowercase(fallback) : fallback + ": " + title;
  pill.header = fallback;
  pill.empty = devices.empty();
  for (const auto& d : devices) {
    pill.rows.push_back(PanelRow{d.localizedName, std::nullopt, std::nullopt, current && *current == d.uniqueID});
    pill.ids.push_back(d.uniqueID);
  }
  return pill;
}

}  // namespace

StudioTopBar StudioTopBar::of(const RecorderController& c) {
  const auto settings = c.settings();
  StudioTopBar bar;
  bar.rolling = c.phase() == RecorderController::Phase::rolling;
  bar.finalizing = c.phase() == RecorderController::Phase::finalizing;
  bar.shape = settings.studioAspect.value_or(FrameAspect::landscape);
  bar.cameraID = settings.cameraID;
  bar.microphoneID = settings.microphoneID;
  return bar;
}

PillLabel StudioTopBar::notesPill(const std::string& notesText, bool notesShown) {
  const auto count = StudioNotes::points(notesText).size();
  return PillLabel{"list.bullet", count == 0 ? "Points" : "Points (" + std::to_string(count) + ")", std::nullopt,
                   notesShown && count > 0, false};
}

const char* StudioTopBar::notesHelp() {
  return "Talking points: a short list on the stage, near your camera. \u2190 \u2192 to move through them while you "
         "record";
}

std::vector<ShapeButton> StudioTopBar::shapeButtons() const {
  return {{FrameAspect::landscape, "Landscape", "rectangle", "16:9, YouTube", shape == FrameAspect::landscape},
          {FrameAspect::portrait, "Portrait", "rectangle.portrait", "9:16, Instagram, TikTok",
           shape == FrameAspect::portrait}};
}

DevicePill StudioTopBar::cameraPill(const std::vector<CaptureDevice>& cameras,
                                    const std::optional<std::string>& defaultID) const {
  return devicePill("video.fill", "Camera", cameras, cameraID ? cameraID : defaultID);
}

DevicePill StudioTopBar::microphonePill(const std::vector<CaptureDevice>& microphones,
                                        const std::optional<std::string>& defaultID) const {
  return devicePill("mic.fill", "Microphone", microphones, microphoneID ? microphoneID : defaultID);
}

void chooseShape(RecorderController& c, FrameAspect shape) {
  auto s = c.settings();
  s.studioAspect = shape == FrameAspect::landscape ? std::nullopt : std::optional<FrameAspect>(shape);
  c.setSettings(s);
}

void chooseCamera(RecorderController& c, const std::string& uniqueID) {
  auto s = c.settings();
  s.cameraID = uniqueID;
  c.setSettings(s);
}

void chooseMicrophone(RecorderController& c, const std::string& uniqueID) {
  auto s = c.settings();
  s.microphoneID = uniqueID;
  c.setSettings(s);
}

}  // namespace recorder::studio
