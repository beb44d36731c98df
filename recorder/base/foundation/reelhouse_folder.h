// The recordings folder, where every file of every take and the speed log live.
//
// Threading: any thread; it keeps no state.
#pragma once

#include <filesystem>

namespace recorder {

class ReelhouseFolder {
 public:
  // $FRAMEWELL_TAKES_DIR when set and not empty, taken as written ("~" is not expanded; a relative
  // path is resolved against the current directory); otherwise
  // "Library/Application Support/Framewell/Recordings" in the home folder. Read on every call.
  static std::filesystem::path url();
  // Creates the folder with its missing parents and returns `url()`. A failure to create it is
  // not reported: it shows when a file is written there.
  static std::filesystem::path ensure();
};

}  // namespace recorder
