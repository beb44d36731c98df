// setup-snapshot <folder>: draws every page state of the setup window into "<state>.png"
// (620 × 560 pt at 2 pixels per point) and the drag card into "drag-card.png", for looking at.
// Needs a display (tests/support/session.sh --x11).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/overlay_window.h"
#include "platform/ui/picture.h"
#include "recorder/ui/setup/views/drag_card_view.h"
#include "recorder/ui/setup/views/setup_view.h"

using namespace recorder;
using namespace recorder::onboarding;
using Access = Setup::Access;
using Step = Setup::Step;
using Stage = SpeechModel::Stage;
using StoreState = ModelStore::State;

namespace {

SetupScene scene(Step step, std::function<void(SetupScene&)> change = {}) {
  SetupScene s;
  s.setup.step = step;
  s.speech = Stage::checking();
  s.aligner = StoreState::unknown();
  s.claude = ClaudePage{true, false, "orvanta.video/mcp"};
  if (change) change(s);
  return s;
}

void grant(SetupScene& s) {
  s.setup.microphone = Access::granted;
  s.setup.camera = Access::granted;
  s.setup.screen = Access::granted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: setup-snapshot <folder>\n");
    return 2;
  }
  if (!platform::ui::UiApplication::ensure()) {
    std::fprintf(stderr, "setup-snapshot: no display\n");
    return 77;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto now = std::chrono::system_clock::now();
  using namespace std::chrono_literals;

  struct Shot {
    std::string name;
    SetupScene scene;
  };
  const std::vector<Shot> shots = {
      {"permissions-nothing-granted", scene(Step::permissions)},
      {"permissions-microphone-refused",
       scene(Step::permissions, [](SetupScene& s) { s.setup.microphone = Access::denied; })},
      {"permissions-camera-refused", scene(Step::permissions,
                                           [](SetupScene& s) {
                                             s.setup.microphone = Access::granted;
                                             s.setup.camera = Access::denied;
                                           })},
      {"permissions-no-camera", scene(Step::permissions,
                                      [](SetupScene& s) {
                                        s.setup.microphone = Access::granted;
                                        s.setup.camera = Access::absent;
                                      })},
      {"permissions-camera-skipped", scene(Step::permissions,
                                           [](SetupScene& s) {
                                             s.setup.microphone = Access::granted;
                                             s.setup.cameraSkipped = true;
                                           })},
      {"permissions-screen-in-settings", scene(Step::permissions,
                                               [](SetupScene& s) {
                                                 s.setup.microphone = Access::granted;
                                                 s.setup.camera = Access::granted;
                                                 s.setup.screen = Access::asked;
                                                 s.setup.screenInSettings = true;
                                               })},
      {"permissions-screen-asked", scene(Step::permissions,
                                         [](SetupScene& s) {
                                           s.setup.microphone = Access::granted;
                                           s.setup.camera = Access::granted;
                                           s.setup.screen = Access::asked;
                                         })},
      {"permissions-countdown", scene(Step::permissions,
                                      [](SetupScene& s) {
                                        s.setup.microphone = Access::granted;
                                        s.setup.camera = Access::granted;
                                        s.setup.screen = Access::asked;
                                        s.setup.restartIn = 2;
                                      })},
      {"permissions-still-off-after-relaunch", scene(Step::permissions,
                                                     [](SetupScene& s) {
                                                       s.setup.microphone = Access::granted;
                                                       s.setup.cameraSkipped = true;
                                                       s.setup.screen = Access::asked;
                                                       s.screenRelaunched = true;
                                                     })},
      {"permissions-all-set-camera-waiting", scene(Step::permissions,
                                                   [](SetupScene& s) {
                                                     s.setup.microphone = Access::granted;
                                                     s.setup.screen = Access::granted;
                                                   })},
      {"permissions-all-set", scene(Step::permissions, grant)},
      {"models-checking", scene(Step::models)},
      {"models-downloading", scene(Step::models,
                                   [](SetupScene& s) {
                                     s.speech = Stage::downloading(120'000'000);
                                     s.aligner = StoreState::downloading(40'000'000, 160'000'000);
                                   })},
      {"models-preparing", scene(Step::models,
                                 [&](SetupScene& s) {
                                   s.speech = Stage::preparing(now - 40s);
                                   s.aligner = StoreState::verifying();
                                 })},
      {"models-failed",
       scene(
           Step::models,
           [](SetupScene& s) {
             s.speech = Stage::failed(
                 "the speech model is not installed \u2014 no network: the model hub https://huggingface.co could not be "
                 "reached (Could not resolve host: huggingface.co)");
             s.aligner = StoreState::failed("Checksum mismatch for model.onnx");
           })},
      {"models-failed-long-error",
       scene(Step::models,
             [](SetupScene& s) {
               s.speech = Stage::failed(
                   "download failed: HTTP 404 for https://models.example.com/parakeet-tdt-0.6b-v3/resolve/main/"
                   "Encoder.onnx_data?download=true&etag=7f3c2a19b5e04d6e8a1f0c9b2d7e4a61");
               s.aligner = StoreState::ready();
             })},
      {"models-waiting", scene(Step::models,
                               [](SetupScene& s) {
                                 s.speech = Stage::downloading(483'254'213);
                                 s.aligner = StoreState::missing(1'500'000);
                               })},
      {"models-ready", scene(Step::models,
                             [](SetupScene& s) {
                               s.speech = Stage::ready();
                               s.aligner = StoreState::ready();
                             })},
      {"models-aligner-unpublished", scene(Step::models,
                                           [](SetupScene& s) {
                                             s.speech = Stage::ready();
                                             s.aligner = StoreState::unavailable();
                                           })},
      {"claude-found", scene(Step::claude, grant)},
      {"claude-missing", scene(Step::claude, [](SetupScene& s) { s.claude.hasClaudeCode = false; })},
      {"claude-copied", scene(Step::claude,
                              [](SetupScene& s) {
                                s.claude.hasClaudeCode = false;
                                s.claude.copied = true;
                              })},
      {"first-take-signed-out", scene(Step::firstTake, grant)},
      {"first-take-signed-in",
       scene(Step::firstTake,
             [](SetupScene& s) {
               s.setup.account = ReelhouseAccount{"https://share.orvanta.video", "token", "ada@example.com", "u1"};
             })},
      {"first-take-no-email",
       scene(Step::firstTake,
             [](SetupScene& s) {
               s.setup.account = ReelhouseAccount{"https://share.orvanta.video", "token", std::nullopt, std::nullopt};
             })},
  };

  int failures = 0;
  auto write = [&](const std::string& name, platform::Size size,
                   const std::function<void(platform::ui::Canvas&)>& draw) {
    const auto file = folder / (name + ".png");
    if (!platform::ui::writePicture(file, size, 2, platform::ui::Color::black(), draw)) {
      std::fprintf(stderr, "setup-snapshot: could not write %s\n", file.c_str());
      ++failures;
    }
  };
  for (const auto& shot : shots) {
    SetupView view({});
    view.show(shot.scene);
    // Drawn once so that everything that comes in has come in, then for the picture.
    for (double seconds : {0.0, 1.45})
      write(shot.name, {SetupView::kWidth, SetupView::kHeight},
            [&](platform::ui::Canvas& c) { view.drawAt(c, now, seconds); });
  }
  DragCardView card;
  write("drag-card", {DragCardView::kWidth, DragCardView::kHeight},
        [&](platform::ui::Canvas& c) { card.drawAt(c, 0.7); });
  std::printf("%zu pictures\n", shots.size() + 1);
  return failures ? 1 : 0;
}
