// SetupWindow: the setup's window ("Set up Orvanta Recorder", 620 × 560 pt, titled, closable,
// fixed size, dark) with `SetupView` as its content. It draws the `Setup` model, the speech
// model and the model store as they change, and turns the view's intents into the model's
// operations (and the assistant page's copy, links and retries). It installs itself in the model
// (`Setup::window`, `Setup::finish`) and takes itself out when destroyed.
//
//   auto window = recorder::onboarding::SetupWindow::make(setup, SpeechModel::shared(), ModelStore::shared(), loop);
//   setup.refresh(); setup.startPolling(); window->show();
//
// Closing it (its close button, "Not Now", a test take) stops the model's polling, cancels a
// restart countdown and hides it; showing it again continues on the same step.
//
// Threading: the main loop (the toolkit's thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/ui/view_window.h"
#include "recorder/ui/setup/views/setup_view.h"

namespace recorder::onboarding {

// What the setup window reaches besides the model (defaults: the real ones).
struct SetupWindowServices {
  std::function<void()> retrySpeech;                    // loads the speech model again
  std::function<void()> retryAligner;                   // fetches the manifest and downloads again
  std::function<void(const std::string& url)> openURL;  // in the default browser
  std::function<bool(const std::string& text)> copyToClipboard;
  std::function<bool()> claudeCodeInstalled;
  std::function<bool()> editorInstalled;  // an application handles "orvanta://" links
  uint16_t controlPort = 0;               // where the control API serves the MCP endpoint
  bool controlPortTaken = false;          // another program holds that port: the control API is off
};

class SetupWindow final : public Setup::Window {
 public:
  using Services = SetupWindowServices;

  // Null without a toolkit application.
  static std::unique_ptr<SetupWindow> make(Setup& setup, SpeechModel& speech, ModelStore& store,
                                           platform::MainLoop& loop, Services services = {});
  ~SetupWindow() override;
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // Shows the window in front (centred the first time).
  void show();
  // Stops the model's polling, cancels a restart countdown and hides the window.
  void close();

  // Setup::Window
  bool visible() const override;
  void bringToFront() override;

  // What a click on a control does.
  void perform(Intent intent);
  SetupView& view() { return view_; }
  platform::ui::ViewWindow& window() { return *window_; }

  static constexpr auto kCopiedFor = std::chrono::milliseconds(1600);

 private:
  SetupWindow(Setup& setup, SpeechModel& speech, ModelStore& store, platform::MainLoop& loop, Services services);
  void update();
  void stepShown(Setup::Step step);

  Setup& setup_;
  SpeechModel& speech_;
  ModelStore& store_;
  platform::MainLoop& loop_;
  Services services_;
  SetupView view_;
  std::unique_ptr<platform::ui::ViewWindow> window_;
  ClaudePage claude_;
  bool editorInstalled_ = false;  // asked each time the first-take page is shown
  Setup::Step lastStep_;
  std::vector<platform::Subscription> subscriptions_;
  platform::Lifetime life_;  // on the main loop; last, so it ends first
};

}  // namespace recorder::onboarding
