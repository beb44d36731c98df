// SpeedLog: one line of timings and counts per saved take, appended to the hidden file
// ".reelhouse-speed.ndjson" in the recordings folder (compact JSON with sorted keys, then a line
// feed). Nothing reads it back; writing it never delays or fails a save.
//
// Threading: any thread; each call opens and closes the file.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace recorder {

class SpeedLog {
 public:
  // Appends `entry` (an object of strings, numbers and Booleans) as one line. Every failure is
  // swallowed: an entry that is not an object or holds a non-finite number writes nothing, as
  // does a folder or file that cannot be written.
  static void append(const nlohmann::json& entry);
};

}  // namespace recorder
