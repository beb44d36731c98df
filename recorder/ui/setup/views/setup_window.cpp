#include "recorder/ui/setup/views/setup_window.h"

#include "platform/core/concurrency/task.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/open_url.h"
#include "recorder/ui/setup/assistant/claude_connect.h"
#include "recorder/base/foundation/trace.h"
#include "recorder/services/transcription/engine/parakeet_engine.h"

namespace recorder::onboarding {

std::unique_ptr<SetupWindow> SetupWindow::make(Setup& setup, SpeechModel& speech, ModelStore& store,
                                               platform::MainLoop& loop, Services services) {
  std::unique_ptr<SetupWindow> window(new SetupWindow(setup, speech, store, loop, std::move(services)));
  if (!window->window_) return nullptr;
  return window;
}

SetupWindow::SetupWindow(Setup& setup, SpeechModel& speech, ModelStore& store, platform::MainLoop& loop,
                         Services services)
    : setup_(setup),
      speech_(speech),
      store_(store),
      loop_(loop),
      services_(std::move(services)),
      view_([this](Intent intent) { perform(intent); }),
      lastStep_(setup.state().step),
      life_(loop) {
  if (!services_.retrySpeech)
    services_.retrySpeech = [&loop] { platform::spawn(loop, ParakeetEngine::shared().prewarm()); };
  if (!services_.retryAligner) services_.retryAligner = [&store] { store.refreshAndDownload(); };
  if (!services_.openURL)
    services_.openURL = [](const std::string& url) {
      platform::openURL(url, [url](std::optional<std::string> failure) {
        if (failure) trace("setup: couldn't open " + url + ": " + *failure);
      });
    };
  if (!services_.copyToClipboard) services_.copyToClipboard = platform::copyTextToClipboard;
  if (!services_.editorInstalled)
    services_.editorInstalled = [] { return platform::schemeHandler("orvanta").has_value(); };
  if (!services_.claudeCodeInstalled)
    services_.claudeCodeInstalled = [] { return ClaudeConnect::claudeCodeInstalled(); };

  window_ = platform::ui::ViewWindow::make(
      {"Set up Orvanta Recorder", {SetupView::kWidth, SetupView::kHeight}, platform::ui::Color::grey(0.055)}, view_);
  if (!window_) return;
  claude_ = ClaudePage{services_.claudeCodeInstalled(), false, ClaudePage::shortAddress(ClaudeConnect::guide()),
                       services_.controlPortTaken ? std::optional<uint16_t>(services_.controlPort) : std::nullopt};
  window_->onCloseRequested = [this] { close(); };
  window_->onApplicationActivated = life_.bind([this] {
    claude_.hasClaudeCode = services_.claudeCodeInstalled();  // installed while we were away?
    update();
  });
  setup_.window = this;
  setup_.finish = life_.bind([this] { close(); });
  auto redraw = [this](const auto&) { update(); };
  // Each published step counts, also one passed through between two redraws (Back, Continue).
  subscriptions_.push_back(setup_.published().subscribe(loop_, [this](const Setup::State& s) {
    stepShown(s.step);
    update();
  }));
  subscriptions_.push_back(speech_.published().subscribe(loop_, redraw));
  subscriptions_.push_back(store_.states.subscribe(loop_, redraw));
  update();
}

SetupWindow::~SetupWindow() {
  subscriptions_.clear();
  if (setup_.window == this) setup_.window = nullptr;
  setup_.finish = nullptr;
}

void SetupWindow::stepShown(Setup::Step step) {
  if (step == lastStep_) return;
  lastStep_ = step;
  // The assistant page is made afresh each time it is shown.
  if (step == Setup::Step::claude) {
    claude_.hasClaudeCode = services_.claudeCodeInstalled();
    claude_.copied = false;
  }
  if (step == Setup::Step::firstTake) editorInstalled_ = services_.editorInstalled();
}

void SetupWindow::update() {
  const auto& state = setup_.state();
  stepShown(state.step);
  view_.show({state, setup_.screenRelaunched(), speech_.stage(), store_.state("aligner"), claude_, editorInstalled_});
  if (window_) window_->redraw();
}

void SetupWindow::show() {
  update();
  window_->showInFront();
}

void SetupWindow::close() {
  setup_.stopPolling();
  setup_.cancelRestart();
  window_->hide();
}

bool SetupWindow::visible() const { return window_->isVisible(); }

void SetupWindow::bringToFront() {
  if (window_->isVisible()) window_->showInFront();
}

void SetupWindow::perform(Intent intent) {
  switch (intent) {
    case Intent::back: setup_.go(-1); break;
    case Intent::forward: setup_.go(1); break;
    case Intent::notNow:
      setup_.analytics().capture("setup_finished", {});
      setup_.complete();
      if (setup_.finish) setup_.finish();
      break;
    case Intent::tryTestTake: setup_.startTestTake(true); break;
    case Intent::allowMicrophone: setup_.request(MediaType::audio); break;
    case Intent::microphoneSettings: setup_.openSettings("Privacy_Microphone"); break;
    case Intent::skipCamera: setup_.skipCamera(); break;
    case Intent::allowCamera: setup_.request(MediaType::video); break;
    case Intent::cameraSettings: setup_.openSettings("Privacy_Camera"); break;
    case Intent::requestScreen: setup_.requestScreen(); break;
    case Intent::cancelRestart: setup_.cancelRestart(); break;
    case Intent::relaunch: setup_.relaunch(); break;
    case Intent::retrySpeech: services_.retrySpeech(); break;
    case Intent::retryAligner: services_.retryAligner(); break;
    case Intent::copyCommand:
      ClaudeConnect::copyMCPAdd(setup_.analytics(), services_.controlPort, services_.copyToClipboard);
      claude_.copied = true;
      // Every press schedules its own reset; the earliest one ends "Copied".
      life_.asyncAfter(kCopiedFor, [this] {
        claude_.copied = false;
        update();
      });
      break;
    case Intent::getClaudeCode: services_.openURL(ClaudeConnect::getClaudeCode()); break;
    case Intent::openGuide: services_.openURL(ClaudeConnect::guide()); break;
  }
  update();
}

}  // namespace recorder::onboarding
