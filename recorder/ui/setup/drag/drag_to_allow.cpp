#include "recorder/ui/setup/drag/drag_to_allow.h"

#include <cmath>

#include "recorder/base/foundation/trace.h"
#include "recorder/ui/setup/permissions/settings_application.h"

namespace recorder {

namespace {
int64_t ns(std::chrono::nanoseconds d) { return d.count(); }
}  // namespace

const std::set<std::string>& DragToAllow::alertOwners() {
  static const std::set<std::string> owners{"UserNotificationCenter", "universalAccessAuthWarn", "tccd", "TCCAlert"};
  return owners;
}

DragToAllow::DragToAllow(platform::MainLoop& loop, const platform::Clock& clock, Desktop& desktop, MakeCard makeCard)
    : loop_(loop), clock_(clock), desktop_(desktop), makeCard_(std::move(makeCard)), life_(loop) {}

DragToAllow::~DragToAllow() {
  life_.end();
  watch_.cancel();
  if (card_) card_->close();
  if (hidden_) desktop_.restoreWindows();
}

std::optional<platform::Point> DragToAllow::dockOrigin(const std::vector<SettingsWindow>& windows) {
  const SettingsWindow* best = nullptr;
  for (const auto& w : windows) {
    const auto f = w.frame.standardized();
    if (!w.normal || f.width <= 300 || f.height <= 300) continue;
    if (!best || f.width * f.height > best->frame.width * best->frame.height) best = &w;
  }
  if (!best) return std::nullopt;
  const auto f = best->frame.standardized();
  const double midX = f.x + f.width / 2;
  return platform::Point{std::round(midX - cardSize.width / 2), std::round(f.maxY() - 18 - cardSize.height)};
}

platform::Point DragToAllow::fallbackOrigin(std::optional<platform::Rect> visibleFrame) {
  const auto f = visibleFrame.value_or(platform::Rect{}).standardized();
  return {f.x + f.width / 2 - cardSize.width / 2, f.maxY() - 120 - cardSize.height};
}

bool DragToAllow::systemAlertShowing() {
  for (const auto& owner : desktop_.onScreenWindowOwners())
    if (alertOwners().count(owner)) return true;
  return false;
}

std::optional<platform::Point> DragToAllow::dockOrigin() { return dockOrigin(desktop_.settingsWindows()); }

bool DragToAllow::settingsFrontmost() {
  const auto front = desktop_.frontmostBundleIdentifier();
  return front && *front == SettingsApplication::bundleIdentifier && dockOrigin().has_value();
}

void DragToAllow::openScreenRecording(bool macOSMayAsk, std::function<void(bool)> onDone) {
  watch_.cancel();
  if (!macOSMayAsk) {
    openPaneAndDock(std::move(onDone));
    return;
  }
  struct AlertWatch {
    int64_t start;
    bool seen = false;
    std::optional<int64_t> goneSince;
  };
  auto state = std::make_shared<AlertWatch>(AlertWatch{clock_.nowNanoseconds()});
  watch_ = loop_.scheduleTimer(alertWatchInterval, life_.bind([this, state, onDone] {
    const int64_t now = clock_.nowNanoseconds();
    const int64_t elapsed = now - state->start;
    const bool showing = systemAlertShowing();
    if (showing) {
      state->seen = true;
      state->goneSince.reset();
    }
    if (settingsFrontmost()) {
      watch_.cancel();
      trace("drag-to-allow: Settings opened from the system's alert");
      life_.asyncAfter(cardAfterAlert, [this, onDone] { show(onDone); });
      return;
    }
    if (!state->seen) {
      if (elapsed > ns(noAlertWithin)) {
        watch_.cancel();
        openPaneAndDock(onDone);
        return;
      }
    } else if (!showing) {
      if (!state->goneSince) state->goneSince = now;
      if (now - *state->goneSince > ns(alertGoneFor)) {
        watch_.cancel();
        trace("drag-to-allow: the system's alert closed without opening Settings");
        onDone(false);
      }
      return;
    }
    if (elapsed > ns(alertWatchLimit)) {
      watch_.cancel();
      onDone(false);
    }
  }));
}

void DragToAllow::openPaneAndDock(std::function<void(bool)> onDone) {
  desktop_.openPane();
  life_.asyncAfter(cardAfterOpening, [this, onDone = std::move(onDone)] { show(onDone); });
}

void DragToAllow::show(std::function<void(bool)> onDone) {
  if (!card_ && makeCard_) card_ = makeCard_();
  if (!card_) {
    trace("drag-to-allow: no display for the card");
    onDone(false);
    return;
  }
  // Every way the card can end (drop, close button, grant, probe, lost window) reports once.
  auto reported = std::make_shared<bool>(false);
  // The card closes while this exists; the answer is reported in any case.
  auto end = [closeCard = life_.bind([this] { close(); }), reported, onDone](bool result) {
    if (*reported) return;
    *reported = true;
    closeCard();
    onDone(result);
  };
  const auto origin = dockOrigin().value_or(fallbackOrigin(desktop_.mainVisibleFrame()));
  card_->show(
      origin,
      [reportDrop = life_.bind([this, end] { loop_.asyncAfter(dropReportDelay, [end] { end(true); }); })] {
        trace("drag-to-allow: dropped into Screen Recording");
        reportDrop();
      },
      [end] { end(false); });
  cardUp_ = true;
  if (!hidden_) hidden_ = desktop_.hideWindows();

  const bool startPreflight = desktop_.preflight();
  const int64_t shownAt = clock_.nowNanoseconds();
  auto found = std::make_shared<bool>(false);
  watch_ = loop_.scheduleTimer(grantWatchInterval, life_.bind([this, end, startPreflight, shownAt, found] {
    if (!startPreflight && desktop_.preflight()) {
      end(true);
      return;
    }
    desktop_.probe([end](bool passed) {
      if (passed) end(true);
    });
    if (const auto origin = dockOrigin()) {
      *found = true;
      if (card_->origin().x != origin->x || card_->origin().y != origin->y) card_->move(*origin);
      return;
    }
    if (!*found && clock_.nowNanoseconds() - shownAt <= ns(settingsWindowWait)) return;
    end(false);
  }));
}

void DragToAllow::close() {
  watch_.cancel();
  if (card_) card_->close();
  cardUp_ = false;
  if (hidden_) {
    desktop_.restoreWindows();
    hidden_ = false;
  }
}

}  // namespace recorder
