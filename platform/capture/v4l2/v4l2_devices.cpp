#include "platform/capture/v4l2/v4l2_devices.h"
#include "platform/capture/v4l2/v4l2_ioctl.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// by-id names of the nodes they point to (index 0 only: other indexes are metadata nodes).
std::map<std::string, std::string> byIdNames() {
  std::map<std::string, std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/v4l/by-id", error)) {
    auto target = fs::canonical(entry.path(), error);
    if (!error) names.emplace(target.string(), entry.path().filename().string());
  }
  return names;
}

// USB ports report "fixed" for devices wired inside the machine.
bool onFixedPort(const fs::path& sysNode) {
  std::error_code error;
  fs::path device = fs::canonical(sysNode / "device", error);
  for (int depth = 0; !error && depth < 4 && !device.empty(); ++depth, device = device.parent_path()) {
    if (fs::exists(device / "removable")) return readLine(device / "removable") == "fixed";
  }
  return false;
}

std::vector<double> frameRates(int fd, uint32_t fourcc, int width, int height) {
  std::vector<double> rates;
  v4l2_frmivalenum interval{};
  interval.pixel_format = fourcc;
  interval.width = static_cast<uint32_t>(width);
  interval.height = static_cast<uint32_t>(height);
  for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
    const v4l2_fract& f = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
    if (f.numerator > 0) rates.push_back(static_cast<double>(f.denominator) / f.numerator);
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  std::sort(rates.rbegin(), rates.rend());
  return rates;
}

std::vector<V4l2Format> formats(int fd) {
  std::vector<V4l2Format> result;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      int width =
          static_cast<int>(size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.width : size.stepwise.max_width);
      int height =
          static_cast<int>(size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.height : size.stepwise.max_height);
      result.push_back({description.pixelformat, reinterpret_cast<const char*>(description.description), width, height,
                        frameRates(fd, description.pixelformat, width, height)});
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return result;
}

}  // namespace

std::string fourccText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xff));
  return text;
}

std::vector<V4l2Device> V4l2Devices::list() {
  std::vector<V4l2Device> devices;
  std::error_code error;
  std::vector<fs::path> nodes;
  for (const auto& entry : fs::directory_iterator("/sys/class/video4linux", error)) {
    if (entry.path().filename().string().rfind("video", 0) == 0) nodes.push_back(entry.path());
  }
  std::sort(nodes.begin(), nodes.end(), [](const fs::path& a, const fs::path& b) {
    auto number = [](const fs::path& p) { return std::atoi(p.filename().string().c_str() + 5); };
    return number(a) < number(b);
  });
  auto byId = byIdNames();
  for (const auto& node : nodes) {
    V4l2Device device;
    device.path = "/dev/" + node.filename().string();
    device.builtIn = onFixedPort(node);
    int fd = open(device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != EACCES) continue;
      // Listed so that the user learns access is off, with what sysfs tells anyone.
      if (readLine(node / "index") != "0") continue;
      device.accessDenied = true;
      device.name = readLine(node / "name");
    } else {
      v4l2_capability capability{};
      bool isCamera = xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
      uint32_t caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
      isCamera = isCamera && (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
      if (isCamera) {
        device.name = reinterpret_cast<const char*>(capability.card);
        device.driver = reinterpret_cast<const char*>(capability.driver);
        device.busInfo = reinterpret_cast<const char*>(capability.bus_info);
        device.formats = formats(fd);
      }
      close(fd);
      if (!isCamera) continue;
    }
    auto named = byId.find(device.path);
    device.id = named != byId.end() ? named->second : "v4l2:" + device.busInfo + ":" + device.name;
    devices.push_back(std::move(device));
  }
  return devices;
}

V4l2DeviceWatch::V4l2DeviceWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0 || inotify_add_watch(inotify_, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) return;
  thread_ = std::thread([this] { run(); });
}

V4l2DeviceWatch::~V4l2DeviceWatch() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

void V4l2DeviceWatch::run() {
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    bool videoChanged = false;
    ssize_t length;
    while ((length = read(inotify_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && std::string(event->name).rfind("video", 0) == 0) videoChanged = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (videoChanged) onChange_();
  }
}

}  // namespace platform
