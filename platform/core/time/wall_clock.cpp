#include "platform/core/time/wall_clock.h"

#include <time.h>

#include <cstdio>

namespace platform {

namespace {
struct Parts {
  tm fields{};
  int millis = 0;
};

Parts split(WallTime t, bool utc) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  Parts p;
  p.millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  if (utc) gmtime_r(&secs, &p.fields);
  else localtime_r(&secs, &p.fields);
  return p;
}
}  // namespace

std::string formatTimeOfDayMillis(WallTime t) {
  Parts p = split(t, false);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.fields.tm_hour, p.fields.tm_min, p.fields.tm_sec, p.millis);
  return buf;
}

std::string formatTakeStamp(WallTime t) {
  Parts p = split(t, false);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d", p.fields.tm_year + 1900, p.fields.tm_mon + 1,
                p.fields.tm_mday, p.fields.tm_hour, p.fields.tm_min, p.fields.tm_sec);
  return buf;
}

std::optional<WallTime> parseTakeStamp(std::string_view stamp) {
  const std::string text(stamp);
  tm fields{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d-%2d.%2d.%2d%n", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size() || text.size() != std::string_view("yyyy-MM-dd-HH.mm.ss").size())
    return std::nullopt;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&fields));
}

std::string formatIso8601Utc(WallTime t) {
  Parts p = split(t, true);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.fields.tm_year + 1900, p.fields.tm_mon + 1,
                p.fields.tm_mday, p.fields.tm_hour, p.fields.tm_min, p.fields.tm_sec);
  return buf;
}

}  // namespace platform
