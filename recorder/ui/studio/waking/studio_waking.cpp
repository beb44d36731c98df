#include "recorder/ui/studio/waking/studio_waking.h"

#include <chrono>
#include <cmath>

namespace recorder::studio {

namespace {

const std::string kEllipsis = "\u2026";

// Seconds since 1 January 2001, 00:00:00 UTC: the rings' phase is taken from it.
double referenceSeconds(platform::WallTime t) {
  constexpr double kFrom1970 = 978307200.0;
  return std::chrono::duration<double>(t.time_since_epoch()).count() - kFrom1970;
}

}  // namespace

StudioWaking::StudioWaking(std::optional<std::string> note, platform::WallTime shownAt)
    : note_(std::move(note)), shownAt_(shownAt) {}

void StudioWaking::setNote(std::optional<std::string> note, platform::WallTime now) {
  if (note == note_) return;
  note_ = std::move(note);
  shownAt_ = now;
}

bool StudioWaking::slow(platform::WallTime now) const {
  return std::chrono::duration<double>(now - shownAt_).count() >= kSlowSeconds;
}

std::string StudioWaking::title() const {
  std::string out = note_.value_or("");
  for (size_t at; (at = out.find(kEllipsis)) != std::string::npos;) out.erase(at, kEllipsis.size());
  return out;
}

bool StudioWaking::namesPhone() const {
  if (!note_) return false;
  std::string lower;
  for (unsigned char c : *note_) lower.push_back(static_cast<char>(c < 0x80 ? std::tolower(c) : c));
  return lower.find("phone camera") != std::string::npos;
}

std::string StudioWaking::symbol() const { return namesPhone() ? "iphone" : "video.fill"; }

std::string StudioWaking::hint(bool slow) const {
  if (namesPhone())
    return slow ? "Still connecting. Keep the phone close and on the same network as this computer."
                : "This takes a few seconds.";
  return slow ? "Still starting. If it doesn't come up, pick another camera at the top." : "One moment.";
}

StudioWaking::Ring StudioWaking::ring(int i, platform::WallTime now) {
  const double x = referenceSeconds(now) / 2.4 + i / 3.0;
  const double p = x - std::trunc(x);
  return {64 + 76 * p, 0.22 * (1 - p)};
}

StudioWaking::Sweep StudioWaking::sweep(double width, double seconds) {
  const double t = std::fmod(std::max(seconds, 0.0), 2.2) / 2.2;
  const double eased = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;  // ease in and out
  return {0.6 * width, -0.6 * width + eased * 1.6 * width};
}

}  // namespace recorder::studio
