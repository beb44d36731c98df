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
// Every file a saved take may have: a base name is free when none of them exists.
constexpr const char* kTakeSuffixes[] = {".mov",         "_webcam.mov", "_cursor.json",     "_signals.json",
                                         "_pauses.json", "_sync.json",  "_transcript.json", "_backdrop.json",
                                         "_studio.json"};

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

// The extents of a take's movies as read from the files: the duration, the screen audio's start,
// the frame counts, the cursor's events and the signals' count.
void describe(SyncManifest& m, const fs::path& dir, const platform::MovieExtent& screen,
              const std::optional<platform::MovieExtent>& webcam) {
  m.durationMs = std::max(ms(screen.videoEnd), ms(screen.audioEnd));
  m.screenAudioStartMs = screen.audioStart ? std::optional(std::max(0.0, ms(*screen.audioStart))) : std::nullopt;
  m.screenDiagnostics.frameCount = screen.videoFrames;
  if (m.webcamDiagnostics) m.webcamDiagnostics->frameCount = webcam ? webcam->videoFrames : 0;
  m.cursorDiagnostics = cursorDiagnostics(dir / m.cursorFileName);
  if (m.signalsFileName) m.signalCount = wholeLines(dir / *m.signalsFileName);
}

// The final base name a take session wrote into its lock before moving its files.
std::optional<std::string> namedBase(const Json& facts) {
  if (!facts.contains("baseName") || !facts["baseName"].is_string()) return std::nullopt;
  std::string base = facts["baseName"].get<std::string>();
  if (!platform::isPlainFileName(base)) return std::nullopt;
  return base;
}

// Finishes the save of the take `base` of stem `id`: its files still under the stem take their
// final names and the manifest is written from what they hold, with the roll facts of its lock.
// The lock goes once the manifest is on disk; when it cannot be written the lock stays, and a
// later recovery tries again.
std::optional<std::string> finishSaving(const fs::path& dir, const std::string& id, const std::string& base,
                                        const std::set<std::string>& stemSuffixes, platform::FileLock& lock,
                                        const Json& facts) {
  const std::string stem = std::string(kStem) + id;
  for (const std::string& suffix : stemSuffixes) {
    try {
      platform::renameNoReplace(stemFile(dir, id, suffix), dir / (base + suffix));
    } catch (const platform::Error& error) {
      trace("Could not recover " + stem + suffix + " as " + base + suffix + ": " + error.what());
      return std::nullopt;
    }
  }
  const fs::path sync = dir / (base + "_sync.json");
  if (fs::exists(sync)) {  // saved whole; only its lock was left
    lock.remove();
    return std::nullopt;
  }
  const auto screen = platform::readMovieExtent(dir / (base + ".mov"));
  if (!screen) {
    trace("Could not recover " + base + ": its screen movie cannot be read");
    lock.remove();
    return std::nullopt;
  }
  SyncManifest m;
  m.baseName = base;
  m.generatedAtISO8601 = platform::formatIso8601Utc(std::chrono::system_clock::now());
  m.screenFileName = base + ".mov";
  m.cursorFileName = base + "_cursor.json";
  std::optional<platform::MovieExtent> webcam;
  if (fs::exists(dir / (base + "_webcam.mov"))) {
    webcam = platform::readMovieExtent(dir / (base + "_webcam.mov"));
    m.webcamFileName = base + "_webcam.mov";
    m.webcamDiagnostics = SyncManifest::Diagnostics{};
  }
  applyRollFacts(m, facts, webcam.has_value());
  // A studio take has no cursor file; the manifest names one all the same.
  if (!fs::exists(dir / m.cursorFileName)) platform::appendOrCreate(dir / m.cursorFileName, "");
  if (fs::exists(dir / (base + "_signals.json"))) m.signalsFileName = base + "_signals.json";
  describe(m, dir, *screen, webcam);
  try {
    m.write(sync);
  } catch (const std::exception& error) {
    trace("Recovered " + base + " from " + stem + " without its manifest: " + error.what());
    return base;
  }
  lock.remove();
  trace("Recovered " + base + " from " + stem + ": " + seconds(screen->videoEnd) + " s of screen, " +
        std::to_string(screen->videoFrames) + " frames");
  return base;
}

// A stem left while the take was recorded: a take with a readable screen movie is saved under
// the name of its first write (the name kept in the lock first, as a take session does).
std::optional<std::string> recoverStem(const fs::path& dir, const std::string& id, std::set<std::string> suffixes,
                                       platform::FileLock& lock, Json facts) {
  const std::string stem = std::string(kStem) + id;
  const auto screen = suffixes.count(".mov") ? platform::readMovieExtent(stemFile(dir, id, ".mov")) : std::nullopt;
  if (!screen || screen->videoFrames == 0) {
    TakeRecovery::moveAside(dir, id, suffixes, "its screen movie holds no readable frame");
    lock.remove();
    return std::nullopt;
  }
  if (suffixes.count("_webcam.mov")) {
    const auto webcam = platform::readMovieExtent(stemFile(dir, id, "_webcam.mov"));
    if (!webcam || webcam->videoFrames == 0) {
      TakeRecovery::moveAside(dir, id, {"_webcam.mov"}, "its camera movie holds no readable frame");
      suffixes.erase("_webcam.mov");
    }
  }

  std::vector<fs::path> files;
  for (const std::string& suffix : suffixes) files.push_back(stemFile(dir, id, suffix));
  const auto first = firstWrite(files).value_or(std::chrono::system_clock::now());
  const auto base = TakeRecovery::freeBaseName(dir, "Take_" + platform::formatTakeStamp(first));
  if (!base) {
    trace("Could not recover " + stem + ": no free take name near " + platform::formatTakeStamp(first));
    return std::nullopt;
  }
  facts["baseName"] = *base;
  if (!lock.write(facts.dump())) trace("Could not keep the name " + *base + " in " + lock.path().filename().string());
  return finishSaving(dir, id, *base, suffixes, lock, facts);
}

}  // namespace

std::optional<std::string> TakeRecovery::freeBaseName(const fs::path& dir, const std::string& base) {
  auto taken = [&](const std::string& name) {
    std::error_code ec;
    for (const char* suffix : kTakeSuffixes)
      if (fs::exists(dir / (name + suffix), ec)) return true;
    return false;
  };
  if (!taken(base)) return base;
  const auto stamp = base.rfind("Take_", 0) == 0 ? platform::parseTakeStamp(base.substr(5)) : std::nullopt;
  if (!stamp) return std::nullopt;
  for (int i = 1; i < kNameTries; ++i) {
    const std::string later = "Take_" + platform::formatTakeStamp(*stamp + std::chrono::seconds(i));
    if (!taken(later)) return later;
  }
  return std::nullopt;
}

void TakeRecovery::describeFiles(SyncManifest& m, const fs::path& dir) {
  const auto screen = platform::readMovieExtent(dir / m.screenFileName);
  const auto webcam = m.webcamFileName ? platform::readMovieExtent(dir / *m.webcamFileName) : std::nullopt;
  describe(m, dir, screen.value_or(platform::MovieExtent{}), webcam);
}

void TakeRecovery::moveAside(const fs::path& dir, const std::string& id, const std::set<std::string>& suffixes,
                             const std::string& why) {
  const fs::path aside = dir / kAsideFolder;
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

std::vector<std::string> TakeRecovery::recover(const fs::path& dir) {
  std::vector<std::string> saved;
  for (const auto& [id, listed] : leftoverStems(dir)) {
    auto lock = platform::FileLock::tryExisting(stemFile(dir, id, kLockSuffix));
    if (!lock) continue;  // held by a recorder that is recording or saving it
    // What is there now that the stem is ours: its owner may have saved or discarded it meanwhile.
    const auto now = leftoverStems(dir, id);
    const std::set<std::string> suffixes = now.empty() ? std::set<std::string>{} : now.begin()->second;
    const Json facts = platform::readJsonObject(lock->path());
    std::optional<std::string> base;
    if (auto named = namedBase(facts)) {
      base = finishSaving(dir, id, *named, suffixes, *lock, facts);
    } else if (suffixes.empty()) {
      lock->remove();  // a lock file alone: nothing is left of the take
    } else {
      base = recoverStem(dir, id, suffixes, *lock, facts);
    }
    if (base) saved.push_back(*base);
  }
  return saved;
}

namespace {
platform::SerialQueue& recoveryQueue() {
  // Never destroyed: a recovery still running when the process ends is finished by the next one.
  static auto* queue = new platform::SerialQueue("reelhouse.take-recovery", platform::QualityOfService::Utility);
  return *queue;
}
}  // namespace

void TakeRecovery::recoverInBackground(fs::path dir) {
  recoveryQueue().async([dir = std::move(dir)] { recover(dir); });
}

void TakeRecovery::waitForBackground() {
  recoveryQueue().sync([] {});
}

}  // namespace recorder
