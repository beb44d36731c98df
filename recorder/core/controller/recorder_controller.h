// RecorderController: the recorder's central model. One per process, created at launch and kept
// for the process's life. It owns the screen source and the camera and microphone source, the
// take being prepared or recorded, the recording choices, and the state every view, the control
// API and the line protocol show or change. Every trigger ends here:
//
//   idle ──warm──▶ warming ──every wanted source live──▶ ready ──roll──▶ rolling ──stop──▶ finalizing ──▶ idle
//                     └────────── fail / dismiss ──────────▶ idle          └──cancel──▶ idle
//
// Which way a take goes is decided by `TakeFlow` (take_flow.h): the controller steps its state
// with every trigger, source answer, timer and take result, and carries out the effects.
//
//   recorder::RecorderController controller(/*rpcMode=*/false, composition::withSystemBackends({}));
//   auto rolled = controller.events().rolled.subscribe([](const std::string& base, const std::filesystem::path& dir) {
//     ...
//   });
//   controller.hotkeyPressed();   // warms up, rolls as soon as the sources are live
//   controller.stop();            // finalises in the background, then back to idle
//
// Threading: every method and field is used on the main loop (`MainLoop`); events are heard there
// as they happen. Views read the published state (`published()`) from any thread and subscribe
// on their own executor. Media never passes through the main loop: the sources deliver on their
// own queues into the warm-up's feed (TakeFeed), whose lock guards only the reference to the
// rolling take.
// Errors: failures become the `status` and the `failed` event, with their kind; nothing is thrown.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/display_info.h"
#include "platform/core/time/clock.h"
#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/time/media_time.h"
#include "platform/core/concurrency/observable.h"
#include "platform/core/concurrency/task.h"
#include "platform/core/files/user_defaults.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/screen/screen_source.h"
#include "recorder/core/controller/record_area.h"
#include "recorder/core/controller/recorder_events.h"
#include "recorder/core/controller/recorder_phase.h"
#include "recorder/core/controller/take_flow.h"
#include "recorder/core/controller/take_transcript.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/services/sharing/live_share.h"
#include "recorder/services/sharing/share_credentials.h"
#include "recorder/core/controller/brand.h"
#include "recorder/core/take/frame_aspect.h"
#include "recorder/core/take/filmstrip.h"
#include "recorder/core/take/take_feed.h"
#include "recorder/core/take/take_session.h"

namespace recorder {

class RecorderController : public RecorderPhase {
 public:
  enum class Mode { screen, studio };

  using Finalized = RecorderEvents::Finalized;
  using Failure = RecorderEvents::Failure;

  // The microphone meter shown by the island and the studio window (0…1).
  struct MicLevel {
    platform::Observable<float> level{0.0f};
  };

  // What views observe. Written only by the controller, on the main loop.
  struct Published {
    platform::Observable<Phase> phase{Phase::idle};
    platform::Observable<Mode> mode{Mode::screen};
    platform::Observable<std::optional<RecordArea>> area;
    platform::Observable<std::optional<platform::WallTime>> rollStartedAt;
    platform::Observable<bool> paused{false};
    platform::Observable<std::optional<Status>> status;
    platform::Observable<std::optional<std::string>> cameraWarning;
    platform::Observable<std::optional<std::string>> micWarning;
    platform::Observable<std::optional<std::string>> startingNote;
    platform::Observable<Settings> settings;
    platform::Observable<bool> autoRoll{false};
    platform::Observable<std::optional<Finalized>> lastTake;
    platform::Observable<std::optional<std::string>> lastShareURL;
  };

  // The displays, as the warm-up chooses among them.
  struct Displays {
    std::function<std::optional<platform::DisplayInfo>(uint32_t)> with;
    std::function<std::optional<platform::DisplayInfo>()> underMouse;
    std::function<std::optional<platform::DisplayInfo>()> main;
  };

  // The desktop around a screen take: the front application, hiding the others while a take
  // rolls, and following a window area. The program hands in the X desktop's (CleanDesktop, RecordArea).
  struct Desktop {
    std::function<std::optional<int32_t>()> frontmostProcess;  // none: unknown, or the recorder itself
    std::function<void(std::optional<int32_t> keep)> hideOthers;
    std::function<void()> restore;
    // The area's present state: a window area follows its window; none when the window is gone.
    std::function<std::optional<RecordArea>(const RecordArea&)> currentArea;
    std::function<void(const RecordArea&)> raise;
    // Brings an application to the front (the one that was in front before a pick).
    std::function<void(int32_t pid)> activate;
    // The window and area picker: shows it on the display under the pointer and answers once,
    // with the display it covered and the pick, or with nothing (no picker could be shown). The
    // default has none and answers nothing: the program's user interface sets the real one.
    struct Picked {
      capture_overlay::Target target;
      capture_overlay::Pick pick;
    };
    std::function<void(std::function<void(std::optional<Picked>)> done)> pick;
    // The record area of a pick; none for the whole display.
    std::function<std::optional<RecordArea>(const capture_overlay::Target&, const capture_overlay::Pick&)> areaOf;
  };

  // The share service, as the live-share start needs it.
  struct Sharing {
    std::function<std::optional<ReelhouseAccount>()> account = AccountStore::current;
    std::function<std::optional<ShareCredentials>(const std::optional<ReelhouseAccount>&)> credentials =
        [](const std::optional<ReelhouseAccount>& a) {
          return ShareCredentials::resolve(a, ShareCredentials::defaultShareFile());
        };
    LiveShare::Factory makeLiveShare;  // default: the share service's
    // Uploads a take's transcript to the take's share (found through its share file); default:
    // the share service's.
    std::function<void(const std::vector<TranscriptWord>&, const std::filesystem::path& transcript)> sendTranscript;
  };

  // Everything the controller works with. The back-ends (screen, camera and microphone, screen
  // access, displays, desktop, clipboard) have no default here: the program's composition root
  // (recorder/app/composition) hands in this computer's, tests hand in fakes.
  struct Dependencies {
    platform::MainLoop* loop = nullptr;           // default: MainLoop::current()
    const platform::Clock* clock = nullptr;       // host clock; default: HostClock::clock()
    std::function<platform::WallTime()> wallNow;  // default: the system clock
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<CameraMicSource> av;
    ScreenAccess* screenAccess = nullptr;
    platform::UserDefaults* defaults = nullptr;  // default: UserDefaults::standard()
    TakeSession::Services takeServices;
    std::shared_ptr<Analytics> analytics;  // default: Analytics::disabled()
    Brand brand;
    Sharing sharing;
    Displays displays;
    Desktop desktop;
    // Writes the share link to the clipboard.
    std::function<void(const std::string&)> copyToClipboard;
    // Makes a saved take's filmstrip and poster without holding up the save.
    std::function<void(const std::filesystem::path& movie, const std::string& base, const std::filesystem::path& dir)>
        makeFilmstrip = &Filmstrip::makeInBackground;
  };

  RecorderController(bool rpcMode, Dependencies dependencies);
  ~RecorderController() override;
  RecorderController(const RecorderController&) = delete;
  RecorderController& operator=(const RecorderController&) = delete;

  // --- Observable state (also through `published()`).
  Published& published() { return published_; }
  MicLevel& mic() { return mic_; }
  // The camera and microphone, whose latest camera frame the views show.
  const std::shared_ptr<CameraMicSource>& av() const { return av_; }
  std::optional<platform::SampleBuffer> latestCamera() const override { return av_->latestCamera(); }
  float micLevel() const override { return mic_.level.get(); }
  Phase phase() const override { return published_.phase.get(); }
  Mode mode() const { return published_.mode.get(); }
  std::optional<Status> status() const override { return published_.status.get(); }
  std::optional<std::string> cameraWarning() const override { return published_.cameraWarning.get(); }
  std::optional<std::string> micWarning() const { return published_.micWarning.get(); }
  std::optional<std::string> startingNote() const override { return published_.startingNote.get(); }
  bool paused() const override { return published_.paused.get(); }
  bool autoRoll() const override { return published_.autoRoll.get(); }
  std::optional<platform::WallTime> rollStartedAt() const { return published_.rollStartedAt.get(); }
  std::optional<Finalized> lastTake() const { return published_.lastTake.get(); }
  std::optional<std::string> lastShareURL() const { return published_.lastShareURL.get(); }
  // Why the last take was not saved, or stopped on its own (a full disk), naming where its
  // footage is (also the `status` text); kept until the next warm-up begins.
  std::optional<std::string> saveFailure() const { return saveFailure_; }
  bool lastShareOnlyMe() const { return lastShareOnlyMe_; }
  bool rpcMode() const { return rpcMode_; }

  // --- Choices. Writing runs the observers: a change is saved and re-warms a warming or ready
  // controller.
  Settings settings() const override { return published_.settings.get(); }
  void setSettings(const Settings& settings) override;
  // The settings a take is made with: in studio mode camera and microphone on, system audio off.
  Settings effective() const;
  std::optional<RecordArea> area() const { return published_.area.get(); }
  void setArea(const std::optional<RecordArea>& area);
  std::optional<std::string> recordAreaTitle() const override;
  void chooseDisplay(std::optional<uint32_t> displayID) override;

  // --- Triggers.
  void hotkeyPressed();
  void recordButton() override;
  void recordRemotely();
  void startFromRPC(const Settings& settings);
  void showReady();
  // Shows the window and area picker and takes what was picked as the record area (or the whole
  // picked display); with `thenRecord` a take follows. Ignored while the picker is open or a take
  // rolls or is being saved.
  void pickArea(bool thenRecord);
  bool picking() const { return picking_; }
  bool enterStudio();
  void leaveStudio();
  void leaveStudioForScreen();

  // --- The warm-up. Never over a take that rolls or is being saved: a warm-up asked for then
  // (a setting changed meanwhile) is dropped, and the change applies to the next take.
  void warm(bool autoRoll);
  // Ends a warming or ready recorder; in any phase the failure becomes the status and is heard.
  void fail(const Failure& failure);
  void dismiss() override;
  uint32_t resolvedDisplayID() const;
  // Whether a display with the id is connected now.
  bool hasDisplay(uint32_t id) const;

  // --- The take.
  void togglePause() override;
  void stop();
  void cancel() override;
  // Elapsed take time at `date` without the pauses; 0 before the roll and after the take.
  double takeSeconds(platform::WallTime date) const override;
  // "Take_" and the roll's local time as "yyyy-MM-dd-HH.mm.ss".
  static std::string baseName(platform::WallTime date);
  // The rolling or finalising take's base name; none otherwise.
  std::optional<std::string> currentBaseName() const;
  // What a take records, from its plan: the camera (its own movie, or a studio take's picture),
  // the microphone and the computer's audio. A wanted source that did not start is not among them.
  struct TakeSources {
    bool camera = false, microphone = false, systemAudio = false;
  };
  // The rolling or finalising take's; none otherwise.
  std::optional<TakeSources> takeSources() const;
  std::optional<std::string> cancelledTake() const { return cancelledTake_; }
  std::string rollSource() const { return rollSource_; }
  std::optional<double> hotkeyToRollMs() const { return hotkeyToRollMs_; }
  int64_t generation() const { return flow_.generation; }
  // The studio picture cut from a camera frame of `camera` pixels in the given shape.
  static platform::Size studioSize(platform::Size camera, std::optional<FrameAspect> aspect);

  // --- What happens, for any number of listeners on the main loop.
  RecorderEvents& events() { return events_; }
  // A file the owners keep beside a take: the suffix after the take's base name, and its text.
  struct Sidecar {
    std::string suffix;
    std::string text;
  };
  // Asked on the main loop as a take stops: the sidecars are written beside the take, under the
  // name it is saved as, before anyone hears that it ended (the live share, `finalized`, the editor).
  std::function<std::vector<Sidecar>()> takeSidecars;

  // Where the take's waiting work runs, off the main loop: opening its files and encoders, the
  // cursor and signals recorders' start, the sources' drain,
  // finishing and moving its files, its sidecars, transcript, manifest and speed-log entry, and a
  // discard. One queue for every controller of the process; the main loop hears the results.
  static platform::SerialQueue& takeQueue();

 public:
  // How long the save waits for the live transcript.
  static constexpr double kTranscriptRaceSeconds = 3.0;

 private:
  // Moves the take's flow on with `event` and carries out what it decides, in order; `opened` is
  // the take whose opening the event answers.
  void step(const TakeFlow::Event& event, std::shared_ptr<TakeSession> opened = nullptr);
  void carryOut(const TakeFlow::Effect& effect, const std::shared_ptr<TakeSession>& opened);
  // Shows a phase the flow has reached; an effect shows its own where the change is seen, and
  // the flow's last one follows each step.
  void setPhase(Phase phase);
  void setMode(Mode mode);
  // The recording choices or the record area changed: a warming or ready recorder warms again.
  void choicesChanged();
  void logPhase(const std::string& note);
  // The sources' client of the present warm-up; what it hears goes to the flow with the warm-up's
  // generation, so an older warm-up's answers are dropped there.
  std::shared_ptr<TakeFeed> makeFeed();
  void sourceStarted(CaptureTrack track, int64_t generation);
  void sourceFailed(CaptureTrack track, const platform::Error& error, int64_t generation);
  // The warm-up proper: its texts, area and island, the camera and microphone, its timers; the
  // screen stream follows once `warm` has returned.
  void startSources(bool autoRoll);
  // Runs `then` on the main loop with whether screen capture is allowed: at once when a probe
  // has passed or setup has asked for access; on a first run once the display server has
  // answered, asked off the main loop. Nothing runs once the controller is gone.
  void withScreenAccess(std::function<void(bool allowed)> then);
  static platform::Task<> askScreenAccess(std::function<bool()> preflight, platform::Lifetime::Watch life,
                                          std::function<void(bool allowed)> then);
  // Opens the picker, once screen access is known.
  void openPicker(bool thenRecord);
  // The camera's give-up of the present warm-up, `seconds` from now.
  void giveUpAfter(double seconds, bool second);
  void warn(TakeFlow::Source source, const std::string& message, const std::string& trouble);
  void coolDown();
  void discardPrepared();
  // Starts and stops the screen stream (on the screen source's own queue).
  void startScreen();
  void stopScreen();
  // Opens the present warm-up's take: its plan here, its files and encoders on the take queue
  // (`openTask`); the flow hears whether it opened.
  void openTake();
  platform::Task<> openTask(int64_t generation, TakeSession::Plan plan);
  void roll(bool stamp);
  // Stops the rolling take and saves it; `reason`: why it stopped on its own.
  void finishTake(const std::string& reason);
  void discardTake();
  // Ends the warm-up `generation` without the screen, saying why: the display that cannot be
  // opened, or screen access that setup can allow (which opens setup).
  platform::Task<> refuseWithoutScreen(int64_t generation, platform::Lifetime::Watch life);
  void startLiveShare(TakeSession& session, platform::MediaTime start, const std::string& name);
  platform::Task<> stopTask(std::shared_ptr<TakeSession> session, platform::MediaTime end, std::string base,
                            std::vector<Sidecar> sidecars);
  // A movie of the take of warm-up `generation` could not be written (a full disk): a rolling take
  // stops at once, with why.
  void writeFailed(int64_t generation, const platform::Error& error);
  platform::Task<> discardTask(std::shared_ptr<TakeSession> session, std::shared_ptr<LiveShare> live, std::string base);
  platform::Task<Finalized> finalize(std::shared_ptr<TakeSession> session, platform::MediaTime end, std::string base);
  // What the take's transcript tells the controller after the save (TakeTranscript).
  TakeTranscript::Hooks transcriptHooks();
  // Runs `work` on the main loop after `seconds`, unless the controller is gone by then.
  void after(double seconds, std::function<void()> work);
  void capture(const std::string& event, const AnalyticsProperties& properties) const;
  double nowSeconds() const;

  const bool rpcMode_;
  Dependencies deps_;
  platform::MainLoop& loop_;
  // Work sent to the main loop runs only while the controller exists; ended first thing in the
  // destructor.
  platform::Lifetime life_;
  const platform::Clock& clock_;
  std::shared_ptr<ScreenSource> screen_;
  std::shared_ptr<CameraMicSource> av_;
  // The present warm-up's client of the sources; it hands media to the rolling take.
  std::shared_ptr<TakeFeed> feed_;

  Published published_;
  RecorderEvents events_;
  MicLevel mic_;
  bool followingArea_ = false;
  bool picking_ = false;
  std::optional<int32_t> frontApp_;
  std::optional<platform::WallTime> pausedSince_;
  double pausedTotal_ = 0;
  // Where the take is: its phase, the warm-up's generation and sources, the take's opening.
  TakeFlow::State flow_;
  // What the present warm-up's screen stream records.
  ScreenSource::Target screenTarget_;
  std::shared_ptr<TakeSession> prepared_;
  std::shared_ptr<TakeSession> active_;
  std::optional<platform::MediaTime> hotkeyAt_;
  std::optional<double> hotkeyToRollMs_;
  std::optional<std::string> baseName_;
  std::optional<std::string> cancelledTake_;
  std::optional<std::string> saveFailure_;
  // Why the take being saved stopped on its own (a movie could not be written).
  std::optional<std::string> stopReason_;
  double lastLevelAt_ = 0;
  std::string rollSource_ = "hotkey";
  bool lastShareOnlyMe_ = false;
};

std::string_view rawValue(RecorderController::Mode mode);

}  // namespace recorder
