// The machine's V4L2 cameras: each video-capture node with a stable id, its name, bus, whether it
// sits on a fixed (built-in) port, whether this program may open it, and its formats with sizes
// and frame rates. Nodes that only carry metadata are left out.
//
//   for (const auto& camera : platform::V4l2Devices::list()) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct V4l2Format {
  uint32_t fourcc = 0;        // V4L2 pixel format code
  std::string description;
  int width = 0;
  int height = 0;
  std::vector<double> frameRates;  // frames per second, highest first; empty when unknown
};

struct V4l2Device {
  std::string id;          // stable across restarts: the /dev/v4l/by-id name, else "v4l2:<bus>:<card>"
  std::string path;        // /dev/videoN
  std::string name;        // the card name
  std::string driver;
  std::string busInfo;     // e.g. "usb-0000:00:14.0-1"
  bool builtIn = false;    // the device sits on a port that is not removable
  bool accessDenied = false;  // opening it failed with EACCES
  std::vector<V4l2Format> formats;
};

// Threading: any thread. Never throws; a node that cannot be read is left out (or, when access
// is denied, listed with its sysfs name and no formats).
class V4l2Devices {
 public:
  static std::vector<V4l2Device> list();
};

// The four characters of a V4L2 pixel format code.
std::string fourccText(uint32_t fourcc);

}  // namespace platform
