// TakeRecovery: a recorder that ended without saving its take (killed, crashed, or a save that
// failed) leaves the take's files under the hidden stem ".take-<id>". While a take is open its
// session holds the stem's lock file ".take-<id>.lock" (platform::FileLock), which also keeps what
// was known at the roll. Recovery turns every leftover stem that nobody holds into a saved take:
// its files move to the base name "Take_" + the local time of the stem's first write (a later
// second when that name is taken, never replacing a file), and a "_sync.json" is written from
// what the files hold: the roll facts kept in the lock file, durations and frame counts read
// from the movies, the cursor and signals files' records. A stem whose screen movie holds no
// readable frame is moved into the folder "Unreadable" beside the takes, never deleted. A stem
// that a running recorder holds (this process or another) is left alone. A take session names
// its final base name in the lock file before it moves its files, and lets the lock go only once
// the manifest is written: a stem whose lock names a base name is a take that was being saved,
// and recovery finishes it under that name (the rest of its files moved, the manifest written).
//
//   TakeRecovery::recoverInBackground(ReelhouseFolder::ensure());   // at launch, before each take
//
// Threading: `recover` runs on the caller's thread and reads whole movies: call it off the main
// loop. `recoverInBackground` runs it on the queue "reelhouse.take-recovery", one folder after
// the other. Several processes may recover the same folder at once: each stem is handled by the
// one that holds its lock.
// Errors: never thrown; what could not be done is traced with its reason.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace recorder {

struct SyncManifest;

class TakeRecovery {
 public:
  // The folder, inside the recordings folder, that receives leftovers without a readable frame.
  static constexpr const char* kAsideFolder = "Unreadable";

  // `base` when no file of a take of that name exists in `dir`; else, for a "Take_" + stamp
  // name, the first later second (up to two minutes on) whose take files are all free; nothing
  // otherwise.
  static std::optional<std::string> freeBaseName(const std::filesystem::path& dir, const std::string& base);
  // Fills what a saved take's files hold into `m`, whose file names are set: the duration, the
  // screen audio's start, the movies' frame counts, the cursor's events and the signals' count.
  static void describeFiles(SyncManifest& m, const std::filesystem::path& dir);
  // Moves the files of stem `id` with these suffixes into the aside folder, as
  // "take-<id><suffix>", with a trace line giving `why`.
  static void moveAside(const std::filesystem::path& dir, const std::string& id, const std::set<std::string>& suffixes,
                        const std::string& why);

  // Recovers every leftover stem in `dir` that no one holds; returns the base names saved.
  static std::vector<std::string> recover(const std::filesystem::path& dir);
  // Queues `recover(dir)` on the recovery queue and returns at once.
  static void recoverInBackground(std::filesystem::path dir);
  // Waits until the recoveries queued before have run (an owner that removes the folder).
  static void waitForBackground();
};

}  // namespace recorder
