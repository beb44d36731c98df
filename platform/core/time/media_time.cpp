#include "platform/core/time/media_time.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform {

namespace {
// value * num / den rounded to nearest (halves away from zero) without intermediate overflow
// for the magnitudes that media times take.
int64_t rescale(int64_t value, int64_t num, int64_t den) {
  __int128 p = static_cast<__int128>(value) * num;
  __int128 half = den / 2;
  __int128 q = p >= 0 ? (p + half) / den : -((-p + half) / den);
  return static_cast<int64_t>(q);
}
}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (std::isnan(seconds)) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  return MediaTime(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
  switch (kind_) {
    case Kind::Invalid: return std::numeric_limits<double>::quiet_NaN();
    case Kind::PositiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity: return -std::numeric_limits<double>::infinity();
    case Kind::Numeric: break;
  }
  return static_cast<double>(value_) / timescale_;
}

int64_t MediaTime::nanoseconds() const {
  if (!isNumeric()) return 0;
  return rescale(value_, kNanoseconds, timescale_);
}

MediaTime MediaTime::convertScale(int32_t timescale) const {
  if (!isNumeric() || timescale <= 0) return *this;
  return MediaTime(rescale(value_, timescale, timescale_), timescale);
}

static MediaTime addSigned(MediaTime a, MediaTime b, int sign) {
  using K = MediaTime::Kind;
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  K bk = b.kind();
  if (sign < 0) {
    if (bk == K::PositiveInfinity) bk = K::NegativeInfinity;
    else if (bk == K::NegativeInfinity) bk = K::PositiveInfinity;
  }
  if (a.kind() != K::Numeric || bk != K::Numeric) {
    if (a.kind() != K::Numeric && bk != K::Numeric && a.kind() != bk) return MediaTime::invalid();
    K k = a.kind() != K::Numeric ? a.kind() : bk;
    return k == K::PositiveInfinity ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  if (a.timescale() == b.timescale()) return MediaTime(a.value() + sign * b.value(), a.timescale());
  // Use the larger timescale so that neither side loses precision in the common cases.
  int32_t ts = std::max(a.timescale(), b.timescale());
  MediaTime ca = a.convertScale(ts), cb = b.convertScale(ts);
  return MediaTime(ca.value() + sign * cb.value(), ts);
}

MediaTime operator+(MediaTime a, MediaTime b) { return addSigned(a, b, 1); }
MediaTime operator-(MediaTime a, MediaTime b) { return addSigned(a, b, -1); }

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  auto rank = [](MediaTime::Kind k) {
    switch (k) {
      case MediaTime::Kind::Invalid: return 0;
      case MediaTime::Kind::NegativeInfinity: return 1;
      case MediaTime::Kind::Numeric: return 2;
      case MediaTime::Kind::PositiveInfinity: return 3;
    }
    return 0;
  };
  int ra = rank(a.kind()), rb = rank(b.kind());
  if (ra != rb || ra != 2) return ra <=> rb;
  __int128 l = static_cast<__int128>(a.value()) * b.timescale();
  __int128 r = static_cast<__int128>(b.value()) * a.timescale();
  return l < r ? std::strong_ordering::less : (l > r ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string MediaTime::description() const {
  switch (kind_) {
    case Kind::Invalid: return "invalid";
    case Kind::PositiveInfinity: return "+inf";
    case Kind::NegativeInfinity: return "-inf";
    case Kind::Numeric: break;
  }
  return std::to_string(value_) + "/" + std::to_string(timescale_);
}

}  // namespace platform
