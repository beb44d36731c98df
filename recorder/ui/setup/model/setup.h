// Setup: the model behind the recorder's first-run setup window. It walks a new user through the
// three permissions (Microphone, Camera, Screen Recording), the speech models, the Claude Code
// connection and a first test take, and remembers across launches where the user stopped
// (user defaults "setupResumeStep", "setupCompletedVersion", "setupScreenRelaunched",
// "setupCameraSkipped"; "setupScreenRequested" is written by the screen access). For Screen
// Recording it runs the drag-to-allow helper, confirms a fresh grant with probes and, when only
// a new process can see the grant, counts down and relaunches the recorder.
//
// Views observe `published()` (one `State` value per change, delivered on the executor they
// subscribe with) or read `state()` on the main loop, and send the user's intents by calling the
// operations below. The window installs `window` and `finish`; the application shell installs
// `recordTestTake` and `useCamera`.
//
//   recorder::Setup setup(environment);          // resumes a stored step
//   auto sub = setup.published().subscribe(loop, [&](const recorder::Setup::State& s) { redraw(s); });
//   setup.refresh();
//   setup.startPolling();
//   setup.go(1);                                 // Continue
//
// Threading: the main loop only; every timer and posted answer goes through the model's lifetime
// and does nothing once it is gone. Errors: none are thrown; what fails is traced.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/observable.h"
#include "platform/core/files/user_defaults.h"
#include "recorder/ui/setup/permissions/permissions.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/services/sharing/share_credentials.h"

namespace recorder {

class Setup {
 public:
  // The pages; the raw values are stored. `account` is never entered.
  enum class Step : int { permissions = 0, models = 1, account = 2, claude = 3, firstTake = 4 };
  // `absent`: the computer has no such device.
  enum class Access { granted, notDetermined, denied, asked, absent };
  enum class Permission { microphone, camera, screen };

  // "permissions", "models", "account", "claude", "firstTake".
  static std::string text(Step step);
  // The steps the user moves through: permissions, models, claude, firstTake.
  static const std::vector<Step>& flow();

  // The published fields.
  struct State {
    Step step = Step::permissions;
    Access screen = Access::notDetermined;
    Access microphone = Access::notDetermined;
    Access camera = Access::notDetermined;
    bool cameraSkipped = false;
    bool screenInSettings = false;  // the drag-to-allow helper runs
    std::optional<int> restartIn;   // seconds before the automatic relaunch
    std::optional<ReelhouseAccount> account;

    // Screen and microphone granted: recording works.
    bool permissionsReady() const;
    // Ready, and the camera granted or skipped.
    bool permissionsDone() const;
    // The first permission still to deal with: microphone, camera (unless skipped), screen.
    std::optional<Permission> active() const;
    friend bool operator==(const State&, const State&) = default;
  };

  // What the model needs of the setup window.
  class Window {
   public:
    virtual ~Window() = default;
    virtual bool visible() const = 0;
    // Activates the application, ignoring other applications, and makes the window key and front.
    virtual void bringToFront() = 0;
  };

  // Starts a child process; false (with `error` set) when it could not be started.
  using Spawn = std::function<bool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::string& error)>;
  // The drag-to-allow helper: `onDone(true)` after a drop onto the settings application or a
  // grant, `onDone(false)` when the user gave up.
  using DragToAllowStart = std::function<void(bool macOSMayAsk, std::function<void(bool dropped)> onDone)>;

  struct Environment {
    platform::MainLoop& loop;                // timers run on it
    const platform::Clock* clock = nullptr;  // the loop's clock (default: the monotonic clock)
    platform::UserDefaults& defaults;
    Permissions& permissions;
    std::shared_ptr<Analytics> analytics;
    std::optional<ReelhouseAccount> account;  // the signed-in account, read once by the shell
    DragToAllowStart dragToAllow;
    // The recorder's executable and the arguments it was launched with (its program path left
    // out); the relaunch starts it again with them.
    std::filesystem::path program;
    std::vector<std::string> launchArguments;
    Spawn spawn;                              // default: posix_spawn
    std::function<bool()> applicationActive;  // default: false
    std::function<void()> terminate;          // asks the application to quit
  };

  // `preview` true builds a model that stores nothing (the shell passes false).
  explicit Setup(Environment environment, bool preview = false);
  ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Whether the setup window should open at launch: setup never completed, the screen not
  // usable, the microphone not answering, the speech model not in the cache, or a setup left
  // unfinished.
  static bool shouldShowAtLaunch(platform::UserDefaults& defaults, Permissions& permissions,
                                 const std::filesystem::path& speechModelFolder);
  // The same with the recogniser's default cache folder of the v3 model set.
  static bool shouldShowAtLaunch(platform::UserDefaults& defaults, Permissions& permissions);

  const State& state() const { return state_; }
  platform::Observable<State>& published() { return published_; }
  Analytics& analytics() const { return *environment_.analytics; }
  // The recorder already restarted once for Screen Recording ("setupScreenRelaunched").
  bool screenRelaunched() const;

  // --- Operations (the intents of the views and the shell).
  void refresh();
  // refresh() every 0.75 s until stopPolling(); nothing while polling.
  void startPolling();
  void stopPolling();
  bool polling() const { return poll_.isActive(); }
  // Moves `delta` places along the flow; nothing at its ends.
  void go(int delta);
  // Allow (or Open Settings when the system will not ask again) for the microphone or camera.
  void request(MediaType type);
  void openSettings(const std::string& anchor);
  void skipCamera();
  void requestScreen();
  void startRestartCountdown();
  void cancelRestart();
  // Stores the resume state, starts the recorder again through /bin/sh and quits — only once the
  // new process has started; otherwise traces why and stays.
  void relaunch();
  // Completes the setup, closes the window, then starts the test take.
  void startTestTake(bool autoStop);
  void complete();
  // Sets the step (stored); the shell uses it to show the permissions page.
  void setStep(Step step);

  // The /bin/sh arguments of a relaunch: "-c", the script, `program` (the script's $0), then
  // `launchArguments` without "--reset-onboarding" (the script's "$@"). Arguments are never
  // part of the script text.
  static std::vector<std::string> relaunchArguments(const std::filesystem::path& program,
                                                    const std::vector<std::string>& launchArguments);
  static const char* const relaunchScript;

  // --- Installed by the owners.
  std::function<void(bool autoStop)> recordTestTake;  // the shell: starts the test take
  std::function<void(bool on)> useCamera;             // the shell: the recorder's camera setting
  std::function<void()> finish;                       // the window: closes it
  Window* window = nullptr;                           // the window, while it exists

  // Timer intervals.
  static constexpr std::chrono::milliseconds pollInterval{750};
  static constexpr std::chrono::milliseconds restartTick{1000};
  static constexpr std::chrono::milliseconds confirmProbeInterval{400};
  static constexpr std::chrono::milliseconds confirmWindow{5000};

 private:
  template <class F>
  void mutate(F&& change);
  void storeStep();
  void confirmScreen(bool switchedOn);
  void confirmStep(int64_t deadlineNs, bool switchedOn);
  void restartTicked();
  void bringForward();
  bool activeApplication() const;
  int64_t nowNanoseconds() const;

  Environment environment_;
  const bool preview_;
  State state_;
  platform::Observable<State> published_;
  platform::QueueTimer poll_;
  platform::QueueTimer restartTimer_;
  platform::Lifetime life_;  // on the main loop; last, so it ends first
};

}  // namespace recorder
