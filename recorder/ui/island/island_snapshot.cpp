// island-snapshot <folder>: draws the island in each mode into "<mode>.png" (820 × 120 pt at
// 2 pixels per point, on a grey backdrop), for looking at; a test card stands in for the camera,
// and a few pictures catch the island moving (springing in, the waking ring, the breathing dot).
#include <cstdio>
#include <filesystem>

#include "platform/ui/overlay_window.h"
#include "platform/ui/picture.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/ui/island/island_view.h"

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
  // A camera picture for the bubble: a test card of coloured bars.
  auto card = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 96, 72);
  for (int y = 0; y < card->height(); ++y) {
    for (int x = 0; x < card->width(); ++x) {
      uint8_t* p = card->data() + y * card->stride() + x * 4;
      const int bar = x * 6 / card->width();
      p[0] = bar & 1 ? 230 : 40, p[1] = bar & 2 ? 200 : 60, p[2] = bar & 4 ? 240 : 90, p[3] = 255;
      if (y > card->height() * 3 / 4) p[0] = p[1] = p[2] = uint8_t(x * 255 / card->width());
    }
  }
  struct Shot {
    const char* name;
    IslandState state;
    double seconds = 2;  // how long after the island came up the picture is taken
  };
  const Shot shots[] = {
      {"setup", {.mode = Mode::setup, .camera = true, .microphone = true, .cameraPicture = card, .level = 0.4f}},
      {"setup-sources-off", {.mode = Mode::setup, .camera = false, .microphone = false, .systemAudio = false}},
      {"setup-preparing-transcription",
       {.mode = Mode::setup, .speechBusy = true, .microphone = true, .systemAudio = true}},
      {"waking-camera", {.mode = Mode::setup, .warming = true, .camera = true, .microphone = true}, 0.3},
      {"starting", {.mode = Mode::starting, .warming = true, .microphone = true, .level = 0.1f}},
      {"starting-note", {.mode = Mode::starting, .startingNote = std::string("Starting camera…"), .camera = true}},
      {"recording",
       {.mode = Mode::recording,
        .clock = "1:07",
        .camera = true,
        .microphone = true,
        .cameraPicture = card,
        .level = 0.8f}},
      {"recording-dot-breathing", {.mode = Mode::recording, .clock = "1:07", .microphone = true, .level = 0.8f}, 2.7},
      {"paused", {.mode = Mode::recording, .paused = true, .clock = "1:07", .microphone = true}},
      {"discard-armed", {.mode = Mode::recording, .clock = "0:12", .discardArmed = true}},
      {"saving", {.mode = Mode::saving}},
      {"done", {.mode = Mode::done, .status = std::string("Saved · link copied"), .linkCopied = true}},
      {"done-plain", {.mode = Mode::done, .status = std::string("Saved")}},
      {"camera-warning",
       {.mode = Mode::setup,
        .cameraWarning = recorder::CameraMicSource::noCameraText(),
        .camera = true,
        .microphone = true}},
      {"springing-in", {.mode = Mode::setup, .microphone = true}, 0.08},
  };
  int failures = 0;
  for (const auto& shot : shots) {
    IslandView view;
    view.setShown(true, 0);
    const auto file = folder / (std::string(shot.name) + ".png");
    if (!platform::ui::writePicture(file, {kPanelWidth, kPanelHeight}, 2, platform::ui::Color::grey(0.55),
                                    [&](platform::ui::Canvas& c) { view.draw(c, shot.state, shot.seconds); })) {
      std::fprintf(stderr, "island-snapshot: could not write %s\n", file.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
