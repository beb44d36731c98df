// island-snapshot <folder>: draws the island in each mode into "<mode>.png" (820 × 120 pt at
// 2 pixels per point, on a grey backdrop), for looking at.
#include <cstdio>
#include <filesystem>

#include "platform/ui/overlay_window.h"
#include "platform/ui/picture.h"
#include "recorder/island/island_view.h"

using namespace recorder::island;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: island-snapshot <folder>\n");
    return 2;
  }
  if (!platform::ui::UiApplication::ensure()) {
    std::fprintf(stderr, "island-snapshot: no display\n");
    return 77;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  struct Shot {
    const char* name;
    IslandState state;
  };
  const Shot shots[] = {
      {"setup", {.mode = Mode::setup, .microphone = true, .level = 0.4f}},
      {"starting", {.mode = Mode::starting, .warming = true, .microphone = true, .level = 0.1f}},
      {"recording", {.mode = Mode::recording, .clock = "1:07", .microphone = true, .level = 0.8f}},
      {"paused", {.mode = Mode::recording, .paused = true, .clock = "1:07", .microphone = true}},
      {"discard-armed", {.mode = Mode::recording, .clock = "0:12", .discardArmed = true}},
      {"saving", {.mode = Mode::saving}},
      {"done", {.mode = Mode::done, .status = std::string("Saved · link copied")}},
      {"camera-warning",
       {.mode = Mode::setup, .cameraWarning = std::string("No camera — open the lid or plug one in")}},
  };
  int failures = 0;
  for (const auto& shot : shots) {
    IslandView view;
    const auto file = folder / (std::string(shot.name) + ".png");
    if (!platform::ui::writePicture(file, {kPanelWidth, kPanelHeight}, 2, platform::ui::Color::grey(0.55),
                                    [&](platform::ui::Canvas& c) { view.draw(c, shot.state); })) {
      std::fprintf(stderr, "island-snapshot: could not write %s\n", file.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
