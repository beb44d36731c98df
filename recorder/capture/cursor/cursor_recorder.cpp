#include "recorder/capture/cursor/cursor_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/files/files.h"
#include "platform/media/image/png_image.h"
#include "recorder/capture/cursor/cursor_render.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace {

using platform::InputEvent;

// Shortest decimal text that reads back as the same double, with ".0" after whole values and an
// exponent ("1e+16", "2.5e-05") only outside 1e-4 ≤ |v| < 1e16.
std::string formatNumber(double value) {
  char buf[40];
  const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string text(buf, sci.ptr);
  const size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits = mantissa;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += "0";
    return out + std::to_string(magnitude);
  }
  if (exponent < 0) return sign + "0." + std::string(size_t(-exponent - 1), '0') + digits;
  const size_t whole = size_t(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string base64(const std::vector<uint8_t>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < data.size() ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < data.size() ? uint32_t(data[i + 2]) : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// FNV-1a over the pixels, the width in pixels and the hot spot: tells cursor looks apart.
uint64_t fingerprint(const platform::CursorImage& image) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash ^= static_cast<const uint8_t*>(data)[i];
      hash *= 1099511628211ull;
    }
  };
  mix(image.argb.data(), image.argb.size() * sizeof(uint32_t));
  const int width = image.width;
  mix(&width, sizeof width);
  mix(&image.hotSpot.x, sizeof(double));
  mix(&image.hotSpot.y, sizeof(double));
  return hash;
}

// Premultiplied 0xAARRGGBB to straight-alpha RGBA bytes, then PNG.
std::vector<uint8_t> pngOf(const platform::CursorImage& image) {
  std::vector<uint8_t> rgba(image.argb.size() * 4);
  for (size_t i = 0; i < image.argb.size(); ++i) {
    const uint32_t p = image.argb[i];
    const uint32_t a = p >> 24;
    auto straight = [a](uint32_t c) { return a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    rgba[i * 4 + 0] = straight((p >> 16) & 0xff);
    rgba[i * 4 + 1] = straight((p >> 8) & 0xff);
    rgba[i * 4 + 2] = straight(p & 0xff);
    rgba[i * 4 + 3] = uint8_t(a);
  }
  return platform::encodePngRgba(rgba.data(), image.width, image.height, image.width * 4);
}

}  // namespace

// Everything here is touched only on the recorder's queue, except the fixed fields set before the
// first task is queued.
struct CursorRecorder::State {
  // fixed
  double scale = 1;
  platform::Rect displayBoundsPx, sourceRectPx;
  std::shared_ptr<platform::PointerState> pointer;
  double startMs = 0;
  // on the queue
  int fd = -1;
  int eventCount = 0;
  std::optional<double> firstEventMs;
  double lastEventMs = 0;
  double lastShapeCheckMs = -1000;
  std::map<uint64_t, int> shapeIDs;
  std::optional<int> currentShape;

  platform::Point map(platform::Point location) const {
    return {location.x * scale - displayBoundsPx.minX() - sourceRectPx.minX(),
            location.y * scale - displayBoundsPx.minY() - sourceRectPx.minY()};
  }

  double takeTimeMs(int64_t hostTimeNs) const { return std::max(0.0, double(hostTimeNs) / 1e6 - startMs); }

  void writeNow(const nlohmann::json& record) {
    if (fd < 0) return;
    std::string line;
    try {
      line = record.dump();
    } catch (const nlohmann::json::exception&) {
      return;
    }
    platform::writeAll(fd, line + "\n");
  }

  void writeMeta() {
    const double widthPx = sourceRectPx.width, heightPx = sourceRectPx.height;
    writeNow({{"kind", "meta"},
              {"version", 3},
              {"tMs", 0},
              {"widthPx", widthPx},
              {"heightPx", heightPx},
              {"widthPt", widthPx / std::max(scale, 0.01)},
              {"scale", scale}});
  }

  // One pointer-event record; built as text so the keys keep their order.
  void write(const char* kind, platform::Point location, double tMs, std::optional<int> button = std::nullopt,
             std::optional<platform::Point> delta = std::nullopt) {
    if (fd < 0) return;
    const platform::Point p = map(location);
    if (!std::isfinite(tMs) || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (delta && !(std::isfinite(delta->x) && std::isfinite(delta->y))) return;
    std::string line = "{\"tMs\":" + formatNumber(tMs) + ",\"xPx\":" + formatNumber(p.x) +
                       ",\"yPx\":" + formatNumber(p.y) + ",\"space\":\"capture-local-v2\",\"kind\":\"" + kind + "\"";
    if (button) line += ",\"button\":" + std::to_string(*button);
    if (delta) line += ",\"deltaX\":" + formatNumber(delta->x) + ",\"deltaY\":" + formatNumber(delta->y);
    line += "}\n";
    // Only events that reached the file count.
    if (!platform::writeAll(fd, line)) return;
    ++eventCount;
    if (!firstEventMs) firstEventMs = tMs;
    lastEventMs = std::max(lastEventMs, tMs);
  }

  // Checks the cursor's look, at most once per 100 ms of event time (always at time 0).
  void sampleShape(double tMs) {
    if (tMs != 0 && tMs - lastShapeCheckMs < 100) return;
    lastShapeCheckMs = tMs;
    auto image = pointer ? pointer->currentCursor() : std::nullopt;
    if (!image) return;
    const platform::Size size = image->sizeInPoints();
    if (!(size.width > 0 && size.height > 0)) return;
    if (image->argb.size() < size_t(image->width) * image->height) return;

    const uint64_t key = fingerprint(*image);
    if (auto known = shapeIDs.find(key); known != shapeIDs.end()) {
      if (known->second == currentShape) return;
      currentShape = known->second;
      writeNow({{"kind", "shape"}, {"tMs", tMs}, {"id", known->second}});
      return;
    }
    std::vector<uint8_t> png;
    try {
      auto large = CursorRender::hiRes(*image, size);
      png = pngOf(large ? *large : *image);
    } catch (const std::exception&) {
      return;  // no id: the next check tries again
    }
    const int id = int(shapeIDs.size()) + 1;
    shapeIDs[key] = id;
    currentShape = id;
    writeNow({{"kind", "shape"},
              {"tMs", tMs},
              {"id", id},
              {"png", base64(png)},
              {"hotX", image->hotSpot.x / image->scale},
              {"hotY", image->hotSpot.y / image->scale},
              {"w", size.width},
              {"h", size.height}});
  }

  // Left and right presses and releases, moves and scrolls become records; nothing else is heard.
  void record(const InputEvent& event) {
    std::optional<int> button;
    switch (event.kind) {
      case InputEvent::Kind::ButtonDown:
      case InputEvent::Kind::ButtonUp:
        if (event.button == platform::MouseButton::Left) button = 0;
        if (event.button == platform::MouseButton::Right) button = 2;
        if (!button) return;
        break;
      case InputEvent::Kind::Move:
      case InputEvent::Kind::Scroll: break;
      default: return;
    }
    const double tMs = takeTimeMs(event.hostTimeNs);
    sampleShape(tMs);
    switch (event.kind) {
      case InputEvent::Kind::Move: write("move", event.location, tMs); break;
      case InputEvent::Kind::ButtonDown: write("down", event.location, tMs, button); break;
      case InputEvent::Kind::ButtonUp: write("up", event.location, tMs, button); break;
      default: write("scroll", event.location, tMs, std::nullopt, platform::Point{event.deltaX, event.deltaY}); break;
    }
  }
};

CursorRecorder::CursorRecorder(std::filesystem::path url, const CaptureGeometry& geometry, Input input)
    : url_(std::move(url)), input_(std::move(input)), state_(std::make_shared<State>()) {
  state_->scale = geometry.scale;
  state_->displayBoundsPx = geometry.displayBoundsPx;
  state_->sourceRectPx = geometry.sourceRectPx;
  state_->pointer = input_.pointer;
  state_->fd = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

CursorRecorder::~CursorRecorder() {
  if (!stopped_) stop();
}

void CursorRecorder::start(platform::MediaTime rollTime) {
  state_->startMs = rollTime.seconds() * 1000;
  std::weak_ptr<State> weak = state_;
  queue_.async([weak] {
    auto state = weak.lock();
    if (!state) return;
    state->writeMeta();
    if (auto location = state->pointer ? state->pointer->location() : std::nullopt) state->write("move", *location, 0);
    state->sampleShape(0);
  });
  if (input_.monitor) {
    input_.monitor->setLostHandler([](const std::string& reason) {
      trace("Cursor: input events stopped (" + reason + "); the cursor track ends here");
    });
    if (!input_.monitor->start(queue_, [weak](const InputEvent& event) {
          if (auto state = weak.lock()) state->record(event);
        })) {
      trace("Cursor: input events unavailable; the cursor track has no pointer events");
    }
  }
}

CursorRecorder::Diagnostics CursorRecorder::stop() {
  stopped_ = true;
  // Events already handed to the queue happened before the stop: let them through first, since a
  // stopped monitor drops what it has queued.
  queue_.sync([] {});
  if (input_.monitor) input_.monitor->stop();
  Diagnostics diagnostics;
  queue_.sync([&] {
    State& s = *state_;
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    diagnostics = {s.eventCount, s.lastEventMs / 1000, s.firstEventMs};
  });
  return diagnostics;
}

}  // namespace recorder
