// Brand: the recorder's launch switches, read once from the command line.
//
// Threading: a plain value.
#pragma once

#include <string>
#include <vector>

namespace recorder {

struct Brand {
  bool liveShare = false;  // "--live-share": stream takes to the share service

  static Brand fromArguments(const std::vector<std::string>& arguments);
};

}  // namespace recorder
