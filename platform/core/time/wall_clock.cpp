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

std::string formatIso8601Utc(WallTime t) {
  Parts p = split(t, true);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.fields.tm_year + 1900, p.fields.tm_mon + 1,
                p.fields.tm_mday, p.fields.tm_hour, p.fields.tm_min, p.fields.tm_sec);
  return buf;
}

}  // namespace platform
