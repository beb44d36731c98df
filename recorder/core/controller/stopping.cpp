// The end of a take: the stop (the writers are cut at one instant, the sources drained, the take
// finalised and reported) and the cancel (the take and its live share are dropped).
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/core/concurrency/task_combinators.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using namespace std::chrono_literals;

namespace {
// Where a take whose save failed left its screen movie: under the hidden temporary name when it
// was not moved, else under the take's name (a later file failed); the folder when neither is there.
std::filesystem::path footageOf(const TakeSession& session, const std::string& base) {
  std::error_code ignored;
  for (const auto& movie : {session.temporaryURL(".mov"), session.dir() / (base + ".mov")})
    if (std::filesystem::exists(movie, ignored)) return movie;
  return session.dir();
}
}  // namespace

platform::SerialQueue& RecorderController::takeQueue() {
  static platform::SerialQueue queue("reelhouse.take", platform::QualityOfService::UserInteractive);
  return queue;
}

void RecorderController::stop() { step(TakeFlow::Event::of(TakeFlow::Event::Kind::stopAsked)); }

void RecorderController::finishTake(const std::string& reason) {
  if (!reason.empty()) stopReason_ = reason;
  const platform::MediaTime end = clock_.now();
  if (paused()) active_->resume(end);
  published_.paused.set(false);
  pausedSince_.reset();
  pausedTotal_ = 0;
  // What the owners keep beside the take, as it stands at the stop.
  std::vector<Sidecar> sidecars;
  if (active_->plan().face) sidecars.push_back({"_backdrop.json", "{\"enabled\":false}"});
  if (takeSidecars)
    for (Sidecar& sidecar : takeSidecars()) sidecars.push_back(std::move(sidecar));
  setPhase(Phase::finalizing);
  active_->screenWriter().stop(end);
  if (MovieWriter* webcam = active_->webcamWriter()) webcam->stop(end);
  platform::spawn(loop_, stopTask(active_, end, *baseName_, std::move(sidecars)));
}

void RecorderController::writeFailed(int64_t generation, const platform::Error& error) {
  const auto seconds = static_cast<int64_t>(takeSeconds(deps_.wallNow()));
  char at[32];
  std::snprintf(at, sizeof at, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  const bool diskFull = error.errorDomain() == platform::ErrorDomain::posix && error.code() == ENOSPC;
  TakeFlow::Event failed = TakeFlow::Event::of(TakeFlow::Event::Kind::writeFailed, generation);
  failed.message = (diskFull ? std::string("The disk is full") : error.message()) + " \u2014 the take stopped at " + at;
  step(failed);
}

platform::Task<> RecorderController::stopTask(std::shared_ptr<TakeSession> session, platform::MediaTime end,
                                              std::string base, std::vector<Sidecar> sidecars) {
  const platform::Lifetime::Watch life = life_.watch();
  platform::MainLoop& loop = loop_;
  std::shared_ptr<TakeFeed> feed = feed_;
  std::shared_ptr<ScreenSource> screen = screen_;
  std::shared_ptr<CameraMicSource> av = av_;

  co_await platform::sleepFor(80ms);
  // The sidecars are on disk before anyone hears that the take ended; they move with its files.
  co_await platform::resumeOn(takeQueue());
  for (const Sidecar& sidecar : sidecars) {
    try {
      session->keepSidecar(sidecar.suffix, sidecar.text);
    } catch (const std::exception& error) {
      trace("Could not keep " + base + sidecar.suffix + ": " + error.what());
    }
  }
  co_await platform::resumeOn(loop);
  std::optional<platform::TaskHandle<std::optional<LiveShare::Link>>> shareTask;
  if (auto live = session->live())
    shareTask = platform::spawn(loop, live->finish(end, (end - session->start()).seconds() * 1000.0));
  feed->record(nullptr);
  co_await platform::resumeOn(takeQueue());
  screen->drain();
  av->drain();
  co_await platform::resumeOn(loop);
  if (life.ended()) co_return;

  std::optional<Finalized> saved;
  std::string failure;
  try {
    saved = co_await finalize(session, end, base);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (life.ended()) co_return;
  const std::optional<std::string> stoppedBecause = std::exchange(stopReason_, std::nullopt);
  if (saved) {
    if (stoppedBecause) {
      // The take is saved, but not as long as asked: the reason stays on show.
      saveFailure_ = *stoppedBecause + " \u2014 the footage is in " + saved->screen.string();
      published_.status.set(Status{Status::Kind::failed, *saveFailure_});
    } else {
      published_.status.set(Status{Status::Kind::saved, "Saved"});
    }
    published_.lastTake.set(*saved);
    events_.finalized(*saved);
    if (!rpcMode_) events_.openInEditor(saved->screen);
    if (mode() == Mode::studio) setMode(Mode::screen);
  } else {
    saveFailure_ =
        (stoppedBecause ? *stoppedBecause + " \u2014 couldn't save the take: " : "Couldn't save the take: ") + failure +
        " \u2014 the footage is in " + footageOf(*session, base).string();
    step(TakeFlow::Event::failed({Failure::Kind::saveFailed, *saveFailure_}));
  }

  if (shareTask) {
    std::optional<LiveShare::Link> link = co_await shareTask->value();
    if (life.ended()) co_return;
    if (link) {
      deps_.copyToClipboard(link->url);
      lastShareOnlyMe_ = link->onlyMe;
      published_.lastShareURL.set(link->url);
      // A failed save keeps its failure on show: the link is copied all the same.
      if (saved)
        published_.status.set(Status{Status::Kind::saved,
                                     link->onlyMe ? "Saved \u00b7 link copied \u2014 only you can watch it (Only me)"
                                                  : "Saved \u00b7 link copied",
                                     /*linkCopied=*/true});
      trace("Live share plays " + std::to_string(static_cast<int64_t>((clock_.now() - end).seconds() * 1000.0)) +
            " ms after stop: " + link->url);
      capture("share_live_ready",
              {{"stop_to_link_ms", static_cast<int64_t>(std::llround((clock_.now() - end).seconds() * 1000.0))}});
    } else {
      trace("Live share didn't finish; the editor's Share still works");
    }
  }

  active_.reset();
  baseName_.reset();
  published_.rollStartedAt.set(std::nullopt);
  step(TakeFlow::Event::of(TakeFlow::Event::Kind::saveEnded));
}

void RecorderController::cancel() { step(TakeFlow::Event::of(TakeFlow::Event::Kind::cancel)); }

void RecorderController::discardTake() {
  const std::string base = *baseName_;
  trace("cancel " + base);
  published_.paused.set(false);
  pausedSince_.reset();
  pausedTotal_ = 0;
  const auto rolled = rollStartedAt();
  const double duration = rolled ? std::chrono::duration<double>(deps_.wallNow() - *rolled).count() : 0;
  feed_->record(nullptr);
  std::shared_ptr<TakeSession> session = active_;
  std::shared_ptr<LiveShare> live = session->live();
  session->setLive(nullptr);
  active_.reset();
  baseName_.reset();
  published_.rollStartedAt.set(std::nullopt);
  hotkeyToRollMs_.reset();
  cancelledTake_ = base;
  capture("recording_cancelled", {{"duration_s", std::round(duration)}});

  platform::spawn(loop_, discardTask(session, live, base));
}

platform::Task<> RecorderController::discardTask(std::shared_ptr<TakeSession> session, std::shared_ptr<LiveShare> live,
                                                 std::string base) {
  platform::MainLoop& loop = loop_;
  std::shared_ptr<ScreenSource> screen = screen_;
  std::shared_ptr<CameraMicSource> av = av_;
  co_await platform::resumeOn(takeQueue());
  screen->drain();
  av->drain();
  session->discard();
  co_await platform::resumeOn(loop);
  if (live) {
    co_await live->cancel();
    takeQueue().async([file = session->dir() / (base + "_share.json")] {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    });
  }
}

}  // namespace recorder
