#include "platform/capture/v4l2/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/capture/capture_delivery.h"
#include "platform/capture/v4l2/camera_frame_converter.h"
#include "platform/capture/v4l2/frame_sequence.h"
#include "platform/capture/v4l2/v4l2_devices.h"
#include "platform/capture/v4l2/v4l2_ioctl.h"

namespace platform {

namespace {

constexpr unsigned kBufferCount = 4;

[[noreturn]] void fail(int err, const std::string& what) {
  throw Error(V4L2Code{err}, what + ": " + std::strerror(err));
}

// Sizes up to the preferred area win by size; a rate of at least 24 fps (or the preferred rate
// when lower) comes first; among equals the cheaper format to convert.
V4l2Format chooseFormat(const std::vector<V4l2Format>& formats, const V4l2CaptureStream::Config& config) {
  const V4l2Format* best = nullptr;
  auto rank = [&](const V4l2Format& f) {
    double wantedRate = std::min(config.preferredFrameRate, 24.0);
    bool fastEnough = f.frameRates.empty() || f.frameRates.front() >= wantedRate;
    long area = static_cast<long>(f.width) * f.height;
    long preferred = static_cast<long>(config.preferredWidth) * config.preferredHeight;
    long sizeScore = area <= preferred ? area : -area;
    int cost = f.fourcc == V4L2_PIX_FMT_NV12 ? 2 : f.fourcc == V4L2_PIX_FMT_YUYV ? 1 : 0;
    return std::make_tuple(fastEnough, sizeScore, cost);
  };
  for (const auto& format : formats) {
    if (!CameraFrameConverter::supports(format.fourcc)) continue;
    if (!best || rank(format) > rank(*best)) best = &format;
  }
  if (!best) throw Error(V4L2Code::notSupported, "The camera offers no format this program can read");
  return *best;
}

}  // namespace

struct V4l2CaptureStream::Session {
  int fd = -1;
  int wake = -1;  // an eventfd that ends the reading thread
  struct Mapping {
    void* data = MAP_FAILED;
    size_t length = 0;
  };
  std::vector<Mapping> buffers;
  bool streaming = false;
  std::unique_ptr<CameraFrameConverter> converter;
  std::unique_ptr<CaptureDelivery> delivery;
  const Clock* clock = nullptr;
  int64_t frameDurationNs = 0;
  std::thread reader;

  ~Session() {
    if (reader.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto written = write(wake, &one, sizeof one);
      reader.join();
    }
    if (delivery) delivery->close();
    if (streaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd, VIDIOC_STREAMOFF, &type);
    }
    for (auto& mapping : buffers) {
      if (mapping.data != MAP_FAILED) munmap(mapping.data, mapping.length);
    }
    if (wake >= 0) close(wake);
    if (fd >= 0) close(fd);
  }

  void read() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    FrameSequence sequence;
    CaptureDrops lost;  // since the last frame handed on; it travels with the next one
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        delivery->postError(Error(V4L2Code::noDevice, "The camera went away"));
        return;
      }
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN) continue;
        delivery->postError(Error(V4L2Code{errno}, std::string("The camera stopped: ") + std::strerror(errno)));
        return;
      }
      int64_t now = clock->nowNanoseconds();
      bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
      int64_t pts = monotonic ? static_cast<int64_t>(buffer.timestamp.tv_sec) * 1'000'000'000 +
                                    static_cast<int64_t>(buffer.timestamp.tv_usec) * 1000
                              : now;
      lost.driver += sequence.gapBefore(buffer.sequence);
      PixelBufferRef pixels;
      if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < buffers.size()) {
        const auto* data = static_cast<const uint8_t*>(buffers[buffer.index].data);
        pixels = converter->convert(data, buffer.bytesused);
      }
      if (pixels) {
        const MediaTime at = MediaTime::fromNanoseconds(pts);
        delivery->post(SampleBuffer::video(
                           std::move(pixels), at,
                           frameDurationNs > 0 ? MediaTime::fromNanoseconds(frameDurationNs) : MediaTime::invalid())
                           .withCaptureDrops(lost));
        lost = {.since = at};
      } else {
        ++lost.driver;  // a buffer the driver marked as broken, or one that cannot be read
      }
      if (xioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
        delivery->postError(Error(V4L2Code{errno}, std::string("The camera stopped: ") + std::strerror(errno)));
        return;
      }
    }
  }
};

V4l2CaptureStream::V4l2CaptureStream(Config config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError,
                                     const Clock& clock)
    : config_(std::move(config)),
      queue_(queue),
      onFrame_(std::move(onFrame)),
      onError_(std::move(onError)),
      clock_(clock) {}

V4l2CaptureStream::~V4l2CaptureStream() { stop(); }

void V4l2CaptureStream::start() {
  if (session_) return;
  auto session = std::make_unique<Session>();
  session->clock = &clock_;
  session->fd = open(config_.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (session->fd < 0) fail(errno, "Could not open " + config_.devicePath);
  int fd = session->fd;

  std::vector<V4l2Format> formats;
  for (const auto& device : V4l2Devices::list()) {
    if (device.path == config_.devicePath) formats = device.formats;
  }
  V4l2Format chosen = chooseFormat(formats, config_);

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(chosen.width);
  format.fmt.pix.height = static_cast<uint32_t>(chosen.height);
  format.fmt.pix.pixelformat = chosen.fourcc;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(fd, VIDIOC_S_FMT, &format) < 0) fail(errno, "Could not set the camera's format");
  if (!CameraFrameConverter::supports(format.fmt.pix.pixelformat)) {
    throw Error(V4L2Code::notSupported, "The camera chose format " + fourccText(format.fmt.pix.pixelformat));
  }

  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (!chosen.frameRates.empty()) {
    double rate = chosen.frameRates.front();
    for (double offered : chosen.frameRates) {
      if (offered >= config_.preferredFrameRate - 0.5) rate = offered;  // the lowest rate that is still enough
    }
    parameters.parm.capture.timeperframe = {1000, static_cast<uint32_t>(rate * 1000 + 0.5)};
    xioctl(fd, VIDIOC_S_PARM, &parameters);  // a driver that keeps its own rate is fine
  }
  ActiveFormat active{format.fmt.pix.pixelformat, static_cast<int>(format.fmt.pix.width),
                      static_cast<int>(format.fmt.pix.height), 0};
  if (xioctl(fd, VIDIOC_G_PARM, &parameters) == 0 && parameters.parm.capture.timeperframe.denominator > 0) {
    const auto& f = parameters.parm.capture.timeperframe;
    active.frameDurationSeconds = static_cast<double>(f.numerator) / f.denominator;
  }
  session->frameDurationNs = static_cast<int64_t>(active.frameDurationSeconds * 1e9);
  session->converter = std::make_unique<CameraFrameConverter>(active.fourcc, active.width, active.height,
                                                              static_cast<int>(format.fmt.pix.bytesperline));

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0) fail(errno, "The camera has no streaming buffers");
  for (unsigned i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0) fail(errno, "Could not query a camera buffer");
    Session::Mapping mapping;
    mapping.length = buffer.length;
    mapping.data = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
    if (mapping.data == MAP_FAILED) fail(errno, "Could not map a camera buffer");
    session->buffers.push_back(mapping);
    if (xioctl(fd, VIDIOC_QBUF, &buffer) < 0) fail(errno, "Could not queue a camera buffer");
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) fail(errno, "Could not start the camera");
  session->streaming = true;
  session->wake = eventfd(0, EFD_CLOEXEC);
  if (session->wake < 0) fail(errno, "Could not make the camera's wake-up");
  session->delivery = std::make_unique<CaptureDelivery>(queue_, onFrame_, onError_);
  Session* raw = session.get();
  session->reader = std::thread([raw] { raw->read(); });
  format_ = active;
  session_ = std::move(session);
}

void V4l2CaptureStream::stop() {
  if (!session_) return;
  session_->delivery->close();
  session_.reset();
}

}  // namespace platform
