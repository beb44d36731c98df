// The roll, the pauses and the live-share start of a take.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/files/files.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

std::string RecorderController::baseName(platform::WallTime date) { return "Take_" + platform::formatTakeStamp(date); }

void RecorderController::roll(bool stamp) {
  if (stamp) hotkeyAt_ = clock_.now();
  if (mode() == Mode::screen) {
    const auto a = area();
    if (a && a->windowID) deps_.desktop.raise(*a);
    if (effective().hideOtherApps.value_or(false)) deps_.desktop.hideOthers(a && a->pid ? a->pid : frontApp_);
  }
  const platform::MediaTime start = clock_.now();
  av_->resetAges();
  std::optional<platform::SampleBuffer> screenSeed = screen_->latest();
  std::optional<platform::SampleBuffer> cameraSeed = av_->latestCamera();
  std::shared_ptr<TakeSession> session = prepared_;
  session->onWriteFailure = life_.bindAsync(
      [this, generation = flow_.generation](const platform::Error& error) { writeFailed(generation, error); });
  // The movies' time 0 is set here; the cursor and signals recorders, which connect to the display
  // server and the accessibility bus, start on the take queue from the same instant.
  session->begin(start, std::move(screenSeed), std::move(cameraSeed));
  feed_->record(session);
  takeQueue().async([session] { session->startRecorders(); });

  prepared_.reset();
  active_ = session;
  hotkeyToRollMs_ = hotkeyAt_ ? std::optional<double>((start - *hotkeyAt_).seconds() * 1000.0) : std::nullopt;
  hotkeyAt_.reset();
  const platform::WallTime now = deps_.wallNow();
  baseName_ = baseName(now);
  published_.rollStartedAt.set(now);
  published_.paused.set(false);
  pausedSince_.reset();
  pausedTotal_ = 0;
  startLiveShare(*session, start, *baseName_);
  setPhase(Phase::rolling);

  const TakeSources sources = *takeSources();
  AnalyticsProperties properties{{"source", rollSource_},
                                 {"camera", sources.camera},
                                 {"microphone", sources.microphone},
                                 {"system_audio", sources.systemAudio},
                                 {"live_share", session->live() != nullptr},
                                 {"mode", std::string(rawValue(mode()))}};
  if (hotkeyToRollMs_) properties["hotkey_to_roll_ms"] = static_cast<int64_t>(std::llround(*hotkeyToRollMs_));
  capture("recording_started", properties);

  std::string latency = "\u2013";
  if (hotkeyToRollMs_) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", *hotkeyToRollMs_);
    latency = text;
  }
  log.info("Rolling " + *baseName_ + " (hotkey\u2192roll " + latency + " ms)");
  events_.rolled(*baseName_, session->dir());
}

std::optional<RecorderController::TakeSources> RecorderController::takeSources() const {
  if (!active_ || !currentBaseName()) return std::nullopt;
  const TakeSession::Plan& plan = active_->plan();
  return TakeSources{plan.cameraSize.has_value() || plan.face, plan.microphone, plan.systemAudio};
}

void RecorderController::togglePause() {
  if (phase() != Phase::rolling || !active_) return;
  const platform::MediaTime now = clock_.now();
  if (paused()) {
    active_->resume(now);
    if (pausedSince_) pausedTotal_ += std::chrono::duration<double>(deps_.wallNow() - *pausedSince_).count();
    pausedSince_.reset();
    published_.paused.set(false);
    trace("resume");
  } else {
    active_->pause(now);
    pausedSince_ = deps_.wallNow();
    published_.paused.set(true);
    trace("pause");
  }
}

double RecorderController::takeSeconds(platform::WallTime date) const {
  const auto rolled = rollStartedAt();
  if (!rolled) return 0;
  auto seconds = [](platform::WallTime::duration d) { return std::chrono::duration<double>(d).count(); };
  double elapsed = seconds(date - *rolled) - pausedTotal_;
  if (pausedSince_) elapsed -= seconds(date - *pausedSince_);
  return elapsed > 0 ? elapsed : 0;
}

void RecorderController::startLiveShare(TakeSession& session, platform::MediaTime start, const std::string& name) {
  published_.lastShareURL.set(std::nullopt);
  lastShareOnlyMe_ = false;
  if (rpcMode_ || !deps_.brand.liveShare) return;
  const auto credentials = deps_.sharing.credentials(deps_.sharing.account());
  if (!credentials || !credentials->autoUpload.value_or(false)) return;

  const TakeSession::Plan& plan = session.plan();
  const platform::Size size = plan.screenSize;
  LiveShare::PictureSource screenFrame;
  if (plan.face) {
    std::weak_ptr<TakeSession> take = active_;  // the rolling take is `session`
    screenFrame = [take]() -> std::optional<platform::SampleBuffer> {
      if (auto t = take.lock()) return t->latestFace();
      return std::nullopt;
    };
  } else {
    std::weak_ptr<ScreenSource> screen = screen_;
    screenFrame = [screen]() -> std::optional<platform::SampleBuffer> {
      if (auto s = screen.lock()) return s->latest();
      return std::nullopt;
    };
  }
  LiveShare::PictureSource cameraFrame = [] { return std::optional<platform::SampleBuffer>(); };
  if (plan.cameraSize) {
    std::weak_ptr<CameraMicSource> av = av_;
    cameraFrame = [av]() -> std::optional<platform::SampleBuffer> {
      if (auto a = av.lock()) return a->latestCamera();
      return std::nullopt;
    };
  }
  auto share = deps_.sharing.makeLiveShare({credentials->endpoint, credentials->token, credentials->autoUpload}, size,
                                           std::move(screenFrame), std::move(cameraFrame));
  if (!share) return;
  session.setLive(share);
  share->begin(
      start, name,
      [file = session.dir() / (name + "_share.json")](const std::string& id, const std::string& url, bool onlyMe) {
        try {
          const std::string text =
              nlohmann::json{{"id", id}, {"url", url}, {"signature", ""}, {"onlyMe", onlyMe}}.dump();
          platform::atomicWrite(file, text);
        } catch (const std::exception&) {
          // The share file only records the share; the share streams without it.
        }
        trace("Live share " + id + " created: " + url);
      });
}

}  // namespace recorder
