// StudioNotes: the studio's talking points. The text the user typed (one point per line, kept in
// the user default "studioNotes"), whether the points show on the stage ("studioNotesShown"), the
// current point, and while a take rolls the moments the speaker moved between points (beats).
// When the take stops the points and beats are its sidecar "<base>_studio.json", which the
// recorder saves with the take's files (`takeSidecar`):
//
//   {"beats": [{"atMs": 0, "index": 0, "point": "First"}, …], "points": ["First", …], "version": 1}
//
// Threading: the main loop only (views, arrow keys, the phase callback and the editor).
// Errors: none of its own; the recorder traces a sidecar it could not write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/observable.h"
#include "platform/core/files/user_defaults.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/services/telemetry/analytics.h"

namespace recorder {

class StudioNotes {
 public:
  struct Beat {
    int64_t atMs;
    int64_t index;
    friend bool operator==(const Beat&, const Beat&) = default;
  };

  // The process's notes over the standard user defaults, made on first use (analytics off until
  // its owner sets them).
  static StudioNotes& shared();
  StudioNotes(platform::UserDefaults& defaults, std::shared_ptr<Analytics> analytics);
  void setAnalytics(std::shared_ptr<Analytics> analytics) { analytics_ = std::move(analytics); }

  // The points of a notes text: one per non-empty line, trimmed, without a leading bullet ("-",
  // "•", "*") and without a leading one- or two-digit number followed by "." or ")".
  static std::vector<std::string> points(const std::string& text);

  // What views observe; written only through the operations below.
  platform::Observable<std::string> text;
  platform::Observable<bool> shown;
  platform::Observable<int64_t> index{0};

  // Stores the text under "studioNotes" and keeps the index within the points.
  void setText(const std::string& text);
  // Stores the flag under "studioNotesShown".
  void setShown(bool shown);

  // Shown, and at least one point.
  bool visible() const;
  std::optional<std::string> currentPoint() const;
  std::optional<std::string> nextPoint() const;
  // Moves to another valid point; while a take rolls the move is recorded as a beat.
  void go(int64_t target);
  // What a phase change reads of the recorder.
  struct TakeFacts {
    std::optional<platform::WallTime> rollStartedAt;
    std::optional<std::string> baseName;       // the rolling or finalising take
    std::optional<std::string> savedBaseName;  // the last take that was saved
  };
  // Every phase change of the recorder in studio mode. At finalizing the marks of the take are
  // kept aside; they are reported (trace, analytics) at the next phase only when that take was
  // saved.
  void phaseChanged(RecorderController::Phase phase, const RecorderController& recorder);
  void phaseChanged(RecorderController::Phase phase, const TakeFacts& take);
  // Opens or brings forward the "Talking Points" window (set by the window's owner).
  void showEditor() const {
    if (onShowEditor) onShowEditor();
  }
  std::function<void()> onShowEditor;

  const std::vector<Beat>& beats() const { return beats_; }
  std::optional<platform::WallTime> rolledAt() const { return rolledAt_; }
  // The sidecar's text for the current points and beats.
  std::string sidecar() const;
  // The rolling take's sidecar, asked as it stops; none when the take keeps no marks.
  std::optional<std::string> takeSidecar() const;
  // A finished take's marks waiting for the outcome of its save.
  bool sidecarPending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::string baseName;
    int64_t points, reached;
    size_t beats;
  };
  void reportSaved(const Pending& pending);

  platform::UserDefaults& defaults_;
  std::shared_ptr<Analytics> analytics_;
  std::optional<platform::WallTime> rolledAt_;
  std::vector<Beat> beats_;
  std::optional<Pending> pending_;
};

}  // namespace recorder
