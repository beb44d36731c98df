#include "recorder/core/take/take_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/data/json.h"
#include "platform/core/error.h"
#include "platform/core/files/file_lock.h"
#include "platform/core/files/files.h"
#include "platform/core/time/wall_clock.h"
#include "platform/media/decode/movie_extent.h"
#include "recorder/base/foundation/sync_manifest.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace fs = std::filesystem;
using platform::Json;

namespace {

constexpr std::string_view kStem = ".take-";
constexpr const char* kLockSuffix = ".lock";
constexpr int kNameTries = 120;  // later seconds tried when the base name is taken

// The stem id and the suffix of a take file's name (".take-1a2b3c4d_cursor.json" → "1a2b3c4d",
// "_cursor.json"); nothing for other names.
std::optional<std::pair<std::string, std::string>> splitTakeName(const std::string& name) {
  if (name.rfind(kStem, 0) != 0) return std::nullopt;
  const size_t end = name.find_first_of("._", kStem.size());
  if (end == std::string::npos || end == kStem.size()) return std::nullopt;
  return std::make_pair(name.substr(kStem.size(), end - kStem.size()), name.substr(end));
}

// The suffixes of every file of each stem in `dir`, the lock file left out.
std::map<std::string, std::set<std::string>> leftoverStems(const fs::path& dir, const std::string& only = {}) {
  std::map<std::string, std::set<std::string>> stems;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto parts = splitTakeName(it->path().filename().string());
    if (!parts || (!only.empty() && parts->first != only)) continue;
    auto& suffixes = stems[parts->first];
    if (parts->second != kLockSuffix) suffixes.insert(parts->second);
  }
  return stems;
}

fs::path stemFile(const fs::path& dir, const std::string& id, const std::string& suffix) {
  return dir / (std::string(kStem) + id + suffix);
}

// The earliest time any of the files was written: its birth time where the file system keeps
// one, else its last change.
std::optional<platform::WallTime> firstWrite(const std::vector<fs::path>& files) {
  std::optional<platform::WallTime> first;
  for (const fs::path& file : files) {
    struct statx st {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) continue;
    const statx_timestamp ts = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    const platform::WallTime t{std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec))};
    if (!first || t < *first) first = t;
  }
  return first;
}

std::string seconds(platform::MediaTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", t.isNumeric() ? t.seconds() : 0.0);
  return text;
}

double ms(platform::MediaTime t) { return t.isNumeric() ? t.seconds() * 1000.0 : 0.0; }

// Pointer events of a cursor file (the records with a position; not the meta and shape lines).
SyncManifest::CursorDiagnostics cursorDiagnostics(const fs::path& file) {
  SyncManifest::CursorDiagnostics d;
  std::string text;
  try {
    text = platform::readFile(file);
  } catch (const platform::Error&) {
    return d;
  }
  std::istringstream lines(text);
  double lastMs = 0;
  for (std::string line; std::getline(lines, line);) {
    auto record = platform::parseJson(line);  // a line cut by the crash does not parse
    if (!record || !record->is_object() || !record->contains("xPx")) continue;
    const Json& t = (*record)["tMs"];
    if (!t.is_number()) continue;
    ++d.eventCount;
    if (!d.firstEventOffsetMs) d.firstEventOffsetMs = t.get<double>();
    lastMs = std::max(lastMs, t.get<double>());
  }
  d.durationSeconds = lastMs / 1000.0;
  return d;
}

int64_t wholeLines(const fs::path& file) {
  try {
    const std::string text = platform::readFile(file);
    return std::count(text.begin(), text.end(), '\n');
  } catch (const platform::Error&) {
    return 0;
  }
}

SyncManifest::Rect rectFrom(const Json& j) {
  auto num = [&](const char* key) { return j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0; };
  return {num("x"), num("y"), num("width"), num("height")};
}

// The roll facts a take session keeps in its lock file: a manifest as known at the roll.
void applyRollFacts(SyncManifest& m, const Json& draft, bool webcam) {
  if (draft.contains("takeStartMonotonicNs") && draft["takeStartMonotonicNs"].is_number_unsigned())
    m.takeStartMonotonicNs = draft["takeStartMonotonicNs"].get<uint64_t>();
  if (draft.contains("screenSessionStartSeconds") && draft["screenSessionStartSeconds"].is_number())
    m.screenSessionStartSeconds = draft["screenSessionStartSeconds"].get<double>();
  if (webcam) m.webcamSessionStartSeconds = m.screenSessionStartSeconds;
  if (draft.contains("mode") && draft["mode"].is_string()) m.mode = draft["mode"].get<std::string>();
  if (draft.contains("cursorCapture") && draft["cursorCapture"].is_object()) {
    const Json& c = draft["cursorCapture"];
    if (c.contains("displayID") && c["displayID"].is_string())
      m.cursorCapture.displayID = c["displayID"].get<std::string>();
    if (c.contains("scaleFactor") && c["scaleFactor"].is_number())
      m.cursorCapture.scaleFactor = c["scaleFactor"].get<double>();
    if (c.contains("sourceRectPx")) m.cursorCapture.sourceRectPx = rectFrom(c["sourceRectPx"]);
    if (c.contains("displayBoundsPx")) m.cursorCapture.displayBoundsPx = rectFrom(c["displayBoundsPx"]);
  }
}

// Moves files of the stem into the aside folder, as "take-<id><suffix>".
void moveAside(const fs::path& dir, const std::string& id, const std::set<std::string>& suffixes,
               const std::string& why) {
  const fs::path aside = dir / TakeRecovery::kAsideFolder;
  std::error_code ec;
  fs::create_directories(aside, ec);
  for (const std::string& suffix : suffixes) {
    const fs::path to = aside / ("take-" + id + suffix);
    try {
      platform::renameNoReplace(stemFile(dir, id, suffix), to);
    } catch (const platform::Error& error) {
      trace("Could not move .take-" + id + suffix + " aside: " + error.what());
      continue;
    }
    trace("Moved .take-" + id + suffix + " to " + to.string() + ": " + why);
  }
}

// A base name none of whose files exists yet, from the stem's first write.
std::optional<std::string> freeBaseName(const fs::path& dir, platform::WallTime first,
                                        const std::set<std::string>& suffixes) {
  for (int i = 0; i < kNameTries; ++i) {
    const std::string base = "Take_" + platform::formatTakeStamp(first + std::chrono::seconds(i));
    bool taken = false;
    for (const std::string& suffix : suffixes) taken = taken || fs::exists(dir / (base + suffix));
    for (const char* extra : {"_cursor.json", "_sync.json"}) taken = taken || fs::exists(dir / (base + extra));
    if (!taken) return base;
  }
  return std::nullopt;
}

std::optional<std::string> recoverStem(const fs::path& dir, const std::string& id, std::set<std::string> suffixes,
                                       platform::FileLock& lock) {
  const std::string stem = std::string(kStem) + id;
  const auto screen = suffixes.count(".mov") ? platform::readMovieExtent(stemFile(dir, id, ".mov")) : std::nullopt;
  if (!screen || screen->videoFrames == 0) {
    moveAside(dir, id, suffixes, "its screen movie holds no readable frame");
    lock.remove();
    return std::nullopt;
  }
  std::optional<platform::MovieExtent> webcam;
  const bool hadWebcam = suffixes.count("_webcam.mov") > 0;
  if (hadWebcam) {
    webcam = platform::readMovieExtent(stemFile(dir, id, "_webcam.mov"));
    if (!webcam || webcam->videoFrames == 0) {
      moveAside(dir, id, {"_webcam.mov"}, "its camera movie holds no readable frame");
      suffixes.erase("_webcam.mov");
      webcam.reset();
    }
  }

  std::vector<fs::path> files;
  for (const std::string& suffix : suffixes) files.push_back(stemFile(dir, id, suffix));
  const auto first = firstWrite(files).value_or(std::chrono::system_clock::now());
  const auto base = freeBaseName(dir, first, suffixes);
  if (!base) {
    trace("Could not recover " + stem + ": no free take name near " + platform::formatTakeStamp(first));
    return std::nullopt;
  }
  for (const std::string& suffix : suffixes) {
    try {
      platform::renameNoReplace(stemFile(dir, id, suffix), dir / (*base + suffix));
    } catch (const platform::Error& error) {
      trace("Could not recover " + stem + suffix + " as " + *base + suffix + ": " + error.what());
      return std::nullopt;
    }
  }

  SyncManifest m;
  m.baseName = *base;
  m.generatedAtISO8601 = platform::formatIso8601Utc(std::chrono::system_clock::now());
  m.screenFileName = *base + ".mov";
  m.cursorFileName = *base + "_cursor.json";
  applyRollFacts(m, platform::readJsonObject(lock.path()), webcam.has_value());
  if (!suffixes.count("_cursor.json")) {
    // A studio take has no cursor file; the manifest names one all the same.
    platform::appendOrCreate(dir / m.cursorFileName, "");
  }
  m.durationMs = std::max(ms(screen->videoEnd), ms(screen->audioEnd));
  if (screen->audioStart) m.screenAudioStartMs = std::max(0.0, ms(*screen->audioStart));
  m.screenDiagnostics.frameCount = screen->videoFrames;
  if (webcam) m.webcamFileName = *base + "_webcam.mov";
  if (hadWebcam) {
    SyncManifest::Diagnostics diagnostics;
    diagnostics.frameCount = webcam ? webcam->videoFrames : 0;
    m.webcamDiagnostics = diagnostics;
  }
  m.cursorDiagnostics = cursorDiagnostics(dir / m.cursorFileName);
  if (suffixes.count("_signals.json")) {
    m.signalsFileName = *base + "_signals.json";
    m.signalCount = wholeLines(dir / *m.signalsFileName);
  }
  try {
    m.write(dir / (*base + "_sync.json"));
  } catch (const std::exception& error) {
    trace("Recovered " + *base + " from " + stem + " without its manifest: " + error.what());
    lock.remove();
    return base;
  }
  lock.remove();
  trace("Recovered " + *base + " from " + stem + ": " + seconds(screen->videoEnd) + " s of screen, " +
        std::to_string(screen->videoFrames) + " frames");
  return base;
}

}  // namespace

std::vector<std::string> TakeRecovery::recover(const fs::path& dir) {
  std::vector<std::string> saved;
  for (const auto& [id, suffixes] : leftoverStems(dir)) {
    if (suffixes.empty()) continue;  // a lock file alone: a take being opened, or nothing left
    auto lock = platform::FileLock::tryExisting(stemFile(dir, id, kLockSuffix));
    if (!lock) continue;  // held by a recorder that is recording it
    // What is there now that the stem is ours: its owner may have saved or discarded it meanwhile.
    const auto now = leftoverStems(dir, id);
    if (now.empty() || now.begin()->second.empty()) {
      lock->remove();
      continue;
    }
    if (auto base = recoverStem(dir, id, now.begin()->second, *lock)) saved.push_back(*base);
  }
  return saved;
}

void TakeRecovery::recoverInBackground(fs::path dir) {
  // Never destroyed: a recovery still running when the process ends is finished by the next one.
  static auto* queue = new platform::SerialQueue("reelhouse.take-recovery", platform::QualityOfService::Utility);
  queue->async([dir = std::move(dir)] { recover(dir); });
}

}  // namespace recorder
