// TakeRecovery: a recorder that ended without saving its take (killed, crashed, or a save that
// failed) leaves the take's files under the hidden stem ".take-<id>". While a take is open its
// session holds the stem's lock file ".take-<id>.lock" (platform::FileLock), which also keeps what
// was known at the roll. Recovery turns every leftover stem that nobody holds into a saved take:
// its files move to the base name "Take_" + the local time of the stem's first write (a later
// second when that name is taken, never replacing a file), and a "_sync.json" is written from
// what the files hold: the roll facts kept in the lock file, durations and frame counts read
// from the movies, the cursor and signals files' records. A stem whose screen movie holds no
// readable frame is moved into the folder "Unreadable" beside the takes, never deleted. A stem
// that a running recorder holds (this process or another) is left alone.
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
#include <string>
#include <vector>

namespace recorder {

class TakeRecovery {
 public:
  // The folder, inside the recordings folder, that receives leftovers without a readable frame.
  static constexpr const char* kAsideFolder = "Unreadable";

  // Recovers every leftover stem in `dir` that no one holds; returns the base names saved.
  static std::vector<std::string> recover(const std::filesystem::path& dir);
  // Queues `recover(dir)` on the recovery queue and returns at once.
  static void recoverInBackground(std::filesystem::path dir);
};

}  // namespace recorder
