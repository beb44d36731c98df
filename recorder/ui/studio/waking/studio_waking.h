// The studio's waking screen while the camera starts: its texts, symbol and slow threshold, and
// the geometry of its rings and sweep band at a moment. The view (views/) draws from these.
#pragma once

#include <optional>
#include <string>

#include "platform/core/time/wall_clock.h"

namespace recorder::studio {

class StudioWaking {
 public:
  // `note` is the controller's starting note (none: only the sweep band shows); the slow
  // threshold counts from `shownAt`, the creation or the last change of the note.
  StudioWaking(std::optional<std::string> note, platform::WallTime shownAt);

  const std::optional<std::string>& note() const { return note_; }
  platform::WallTime shownAt() const { return shownAt_; }
  // A different note restarts the threshold from `now`.
  void setNote(std::optional<std::string> note, platform::WallTime now);

  static constexpr double kSlowSeconds = 4;
  // 4 s or more since shownAt.
  bool slow(platform::WallTime now) const;
  // The note without any "…".
  std::string title() const;
  // "iphone" (the phone symbol) when the note names a phone camera (any case), else "video.fill".
  std::string symbol() const;
  std::string hint(bool slow) const;

  // Ring i (0…2) at `now`: diameter 64…140 points and opacity 0.22…0 over 2.4 s, a third of a
  // period apart; the phase follows the wall clock alone.
  struct Ring {
    double diameter, opacity;
  };
  static Ring ring(int i, platform::WallTime now);
  // The sweep band: 0.6 × width wide, its leading edge at `offset` points (−0.6 W … +W), one
  // ease-in-out pass every 2.2 s from `startedAt`.
  struct Sweep {
    double width, offset;
  };
  static Sweep sweep(double width, double secondsSinceStart);

 private:
  bool namesPhone() const;
  std::optional<std::string> note_;
  platform::WallTime shownAt_;
};

}  // namespace recorder::studio
