// The machine's V4L2 cameras: each video-capture node with a stable id, its name, bus, whether it
// sits on a fixed (built-in) port, whether this program may open it, and its formats with sizes
// and frame rates. Nodes that only carry metadata are left out.
//
//   for (const auto& camera : platform::V4l2Devices::list()) ...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace platform {

struct V4l2Format {
  uint32_t fourcc = 0;  // V4L2 pixel format code
  std::string description;
  int width = 0;
  int height = 0;
  std::vector<double> frameRates;  // frames per second, highest first; empty when unknown
};

struct V4l2Device {
  std::string id;    // stable across restarts: the /dev/v4l/by-id name, else "v4l2:<bus>:<card>"
  std::string path;  // /dev/videoN
  std::string name;  // the card name
  std::string driver;
  std::string busInfo;        // e.g. "usb-0000:00:14.0-1"
  bool builtIn = false;       // the device sits on a port that is not removable
  bool accessDenied = false;  // opening it failed with EACCES
  std::vector<V4l2Format> formats;
};

// Threading: any thread. Never throws; a node that cannot be read is left out (or, when access
// is denied, listed with its sysfs name and no formats).
class V4l2Devices {
 public:
  static std::vector<V4l2Device> list();
};

// Tells its owner when a video device node appears, disappears or changes its permissions.
// Threading: `onChange` runs on the watch's own thread; it stops before the destructor returns.
// Without inotify the watch stays silent.
class V4l2DeviceWatch {
 public:
  explicit V4l2DeviceWatch(std::function<void()> onChange);
  ~V4l2DeviceWatch();
  V4l2DeviceWatch(const V4l2DeviceWatch&) = delete;
  V4l2DeviceWatch& operator=(const V4l2DeviceWatch&) = delete;

 private:
  void run();
  std::function<void()> onChange_;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

// The four characters of a V4L2 pixel format code.
std::string fourccText(uint32_t fourcc);

}  // namespace platform
