// studio-snapshot <folder>: draws the studio's views into PNG files for their developers:
//   topbar-points.png     the top bar with three talking points lit and the Landscape shape on
//   topbar-camera.png     the same with the camera panel open
//   topbar-rolling.png    the bar while a take rolls (shape and devices disabled)
//   waking.png            the waking screen 5 s after "Starting camera…" (slow wording)
//   waking-iphone.png     the waking screen just after "Waking phone camera…"
//   notes-editor.png      the "Talking Points" editor, empty (its placeholder lines)
//   notes-editor-text.png the editor with three points
//   notes-window.png      the live "Talking Points" window (Qt widgets), empty
// Prints one line per file and exits 1 when a file cannot be written or no display is reachable.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/ui/overlay_window.h"
#include "platform/ui/picture.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/ui/studio/views/notes_editor.h"
#include "recorder/ui/studio/views/studio_views.h"

using namespace recorder::studio;
using platform::ui::Canvas;
using platform::ui::Color;

namespace {

std::vector<recorder::CaptureDevice> devices(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<recorder::CaptureDevice> out;
  for (const auto& [id, name] : list) {
    recorder::CaptureDevice d;
    d.uniqueID = id;
    d.localizedName = name;
    out.push_back(d);
  }
  return out;
}

TopBarContent bar(bool rolling, TopBarContent::OpenPanel open) {
  TopBarContent c;
  c.bar.rolling = rolling;
  c.bar.shape = recorder::FrameAspect::landscape;
  const std::string notes = "- First\n  2) Second  \n10. Third";
  c.notes = StudioTopBar::notesPill(notes, true);
  c.camera = c.bar.cameraPill(devices({{"cam-1", "Integrated Webcam"}, {"cam-2", "USB Camera"}}), std::string("cam-1"));
  c.microphone = c.bar.microphonePill(devices({{"mic-1", "Built-in Microphone"}}), std::string("mic-1"));
  c.open = open;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: studio-snapshot <folder>\n");
    return 2;
  }
  if (!platform::ui::UiApplication::ensure()) {
    std::fprintf(stderr, "studio-snapshot: no display\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto now = std::chrono::system_clock::now();
  struct Shot {
    const char* name;
    platform::Size size;
    std::function<void(Canvas&)> draw;
  };
  const Shot shots[] = {
      {"topbar-points.png",
       {1000, 52},
       [](Canvas& c) { drawTopBar(c, 1000, 52, bar(false, TopBarContent::OpenPanel::none)); }},
      {"topbar-min-width.png",
       {720, 52},  // the window at its minimum width
       [](Canvas& c) { drawTopBar(c, 720, 52, bar(false, TopBarContent::OpenPanel::none)); }},
      {"topbar-camera.png",
       {1000, 200},
       [](Canvas& c) { drawTopBar(c, 1000, 200, bar(false, TopBarContent::OpenPanel::camera)); }},
      {"topbar-rolling.png",
       {1000, 52},
       [](Canvas& c) { drawTopBar(c, 1000, 52, bar(true, TopBarContent::OpenPanel::none)); }},
      {"waking.png",
       {640, 400},
       [now](Canvas& c) {
         StudioWaking w(std::string("Starting camera\u2026"), now - std::chrono::seconds(5));
         drawWaking(c, {0, 0, 640, 400}, w, now, 1.1);
       }},
      {"waking-iphone.png",
       {640, 400},
       [now](Canvas& c) {
         StudioWaking w(std::string("Waking phone camera\u2026"), now);
         drawWaking(c, {0, 0, 640, 400}, w, now + std::chrono::milliseconds(700), 0.6);
       }},
      {"notes-editor.png",
       {400, 340},
       [](Canvas& c) {
         drawNotesEditor(c, {0, 0, 400, 340}, "", true);
       }},
      {"notes-editor-text.png",
       {400, 340},
       [](Canvas& c) {
         drawNotesEditor(c, {0, 0, 400, 340}, "- First\n  2) Second  \n10. Third", false);
       }},
  };
  int status = 0;
  for (const auto& shot : shots) {
    const auto file = folder / shot.name;
    if (platform::ui::writePicture(file, shot.size, 2, Color::black(), shot.draw)) {
      std::printf("%s\n", file.c_str());
    } else {
      std::fprintf(stderr, "studio-snapshot: could not write %s\n", file.c_str());
      status = 1;
    }
  }
  // The live window over notes kept in the snapshot folder (never the user's own settings).
  platform::UserDefaults defaults(folder / "snapshot-defaults.json");
  recorder::StudioNotes notes(defaults, recorder::Analytics::disabled());
  StudioNotesEditor editor(notes);
  editor.show();
  const auto window = folder / "notes-window.png";
  if (editor.window()->writeSnapshot(window)) {
    std::printf("%s\n", window.c_str());
  } else {
    std::fprintf(stderr, "studio-snapshot: could not write %s\n", window.c_str());
    status = 1;
  }
  std::filesystem::remove(folder / "snapshot-defaults.json");
  return status;
}
