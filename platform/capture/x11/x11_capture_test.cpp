// Grabs, streams and window lists against a private Xvfb with openbox (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/x11/displays.h"
#include "platform/capture/x11/screen_grab.h"
#include "platform/capture/x11/screen_stream.h"
#include "platform/capture/x11/windows.h"
#include "platform/capture/x11/x11_connection.h"
#include "platform/core/error.h"
#include "tests/support/wait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRed = 0xffff0000u;  // BGRA in memory, read as a little-endian word

uint32_t pixelAt(const PixelBuffer& b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, b.data() + static_cast<size_t>(y) * b.stride() + x * 4, 4);
  return v;
}

// A solid red window on the test display; override-redirect windows sit exactly where asked,
// managed ones are placed and framed by the window manager.
class TestWindow {
 public:
  TestWindow(Rect r, bool managed, const std::string& title = {}) : x_(X11Connection::connect()) {
    if (!x_) return;
    xcb_connection_t* c = x_->get();
    id_ = xcb_generate_id(c);
    uint32_t values[] = {0xff0000u, managed ? 0u : 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, x_->root(), int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                      uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (!title.empty())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, x_->atom("_NET_WM_NAME"), x_->atom("UTF8_STRING"), 8,
                          uint32_t(title.size()), title.data());
    uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, x_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, id_);
    xcb_flush(c);
  }
  // The connection stays open until the process ends: a new connection would get its resource
  // ids, and a window manager still acting late on this window (openbox placing it after it has
  // gone) would then move and resize a later test's window of the same id.
  ~TestWindow() {
    if (!x_) return;
    xcb_destroy_window(x_->get(), id_);
    xcb_flush(x_->get());
    static auto* retired = new std::vector<std::unique_ptr<X11Connection>>;
    retired->push_back(std::move(x_));
  }
  bool ok() const { return x_ != nullptr; }
  uint32_t id() const { return id_; }
  // Above every other window (a window manager may restack its frames over a window mapped later).
  void raise() {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x_->get(), id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(x_->get());
  }
  void unmap() {
    xcb_unmap_window(x_->get(), id_);
    xcb_flush(x_->get());
  }
  void warpPointer(int x, int y) {
    xcb_warp_pointer(x_->get(), XCB_NONE, x_->root(), 0, 0, 0, 0, int16_t(x), int16_t(y));
    xcb_flush(x_->get());
  }

 private:
  std::unique_ptr<X11Connection> x_;
  uint32_t id_ = 0;
};

class X11CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!X11Connection::connect()) GTEST_SKIP() << "no X display (run through tests/support/session.sh --wm)";
  }
};

TEST_F(X11CaptureTest, GrabsTheSourceRectangleWithoutTheCursor) {
  TestWindow red({100, 50, 200, 100}, false);
  ASSERT_TRUE(red.ok());
  red.warpPointer(150, 90);  // the pointer sits on the red area while it is grabbed
  ScreenGrabber probe({100, 50, 200, 100}, 200, 100);
  ASSERT_TRUE(testing_support::waitUntil([&] {
    red.raise();
    return pixelAt(*probe.grab(), 199, 99) == kRed && pixelAt(*probe.grab(), 0, 0) == kRed;
  })) << "the red window never showed: "
      << std::hex << pixelAt(*probe.grab(), 199, 99) << " " << pixelAt(*probe.grab(), 0, 0);
  EXPECT_TRUE(probe.usesSharedMemory());

  struct Case {
    const char* label;
    Rect source;
    int width, height;
    std::vector<std::pair<Point, bool>> redAt;  // output pixel, red or not
  };
  const Case cases[] = {
      {"exact", {100, 50, 200, 100}, 200, 100, {{{0, 0}, true}, {{199, 99}, true}, {{150 - 100, 90 - 50}, true}}},
      {"odd size made even from the top-left",
       {90, 40, 211, 111},
       210,
       110,
       {{{9, 9}, false}, {{10, 10}, true}, {{209, 109}, true}}},
      {"scaled down to half", {100, 50, 200, 100}, 100, 50, {{{0, 0}, true}, {{99, 49}, true}}},
      {"outside the root stays black", {-20, -10, 40, 20}, 40, 20, {{{0, 0}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScreenGrabber grabber(c.source, c.width, c.height);
    // The window manager may still be taking down a window of an earlier test over this area: the
    // picture is judged once it has settled.
    PixelBufferRef pic;
    testing_support::waitUntil([&] {
      pic = grabber.grab();
      return std::all_of(c.redAt.begin(), c.redAt.end(), [&](const auto& at) {
        return (pixelAt(*pic, int(at.first.x), int(at.first.y)) == kRed) == at.second;
      });
    });
    ASSERT_EQ(pic->format(), PixelFormat::BGRA);
    EXPECT_EQ(pic->width(), c.width);
    EXPECT_EQ(pic->height(), c.height);
    for (auto [p, red] : c.redAt) EXPECT_EQ(pixelAt(*pic, int(p.x), int(p.y)) == kRed, red) << p.x << "," << p.y;
    for (int y = 0; y < c.height; y += 7)
      for (int x = 0; x < c.width; x += 7) ASSERT_EQ(pixelAt(*pic, x, y) >> 24, 0xffu) << "every pixel is opaque";
  }
  ScreenGrabber outside({-20, -10, 40, 20}, 40, 20);
  EXPECT_EQ(pixelAt(*outside.grab(), 0, 0), 0xff000000u);

  // A picture keeps its pixels while later grabs go on (grabs reuse memory of pictures gone).
  PixelBufferRef held = probe.grab();
  red.unmap();
  ASSERT_TRUE(testing_support::waitUntil([&] { return pixelAt(*probe.grab(), 0, 0) != kRed; }));
  for (int i = 0; i < 20; ++i) probe.grab();
  EXPECT_EQ(pixelAt(*held, 0, 0), kRed);
  EXPECT_EQ(pixelAt(*held, 199, 99), kRed);
}

TEST_F(X11CaptureTest, StreamDeliversTimedCompleteFramesUntilStopped) {
  SerialQueue queue("reelhouse.screen");
  std::mutex m;
  std::vector<SampleBuffer> frames;
  int stops = 0;
  X11ScreenStream stream(
      {.source = {0, 0, 321, 241}, .width = 320, .height = 240, .framesPerSecond = 60}, queue,
      [&](const SampleBuffer& f) {
        std::lock_guard lock(m);
        frames.push_back(f);
      },
      [&](const Error&) { ++stops; });
  const MediaTime before = MonotonicClock::shared().now();
  stream.start();
  ASSERT_TRUE(testing_support::waitUntil([&] {
    std::lock_guard lock(m);
    return frames.size() >= 10;
  }));
  stream.stop();
  queue.sync([] {});
  std::lock_guard lock(m);
  const size_t seen = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].frameStatus(), FrameStatus::Complete);
    EXPECT_EQ(frames[i].imageBuffer()->width(), 320);
    EXPECT_EQ(frames[i].imageBuffer()->height(), 240);
    EXPECT_GE(frames[i].presentationTime(), before);
    if (i > 0) {
      EXPECT_GT(frames[i].presentationTime(), frames[i - 1].presentationTime());
    }
  }
  EXPECT_EQ(stops, 0);
  EXPECT_GE(stream.stats().delivered, static_cast<int64_t>(seen));
  queue.sync([] {});
  EXPECT_EQ(frames.size(), seen) << "no frame after stop()";
}

// Each frame carries what was lost since the frame before it: the slots of the stream's grid that
// passed without a grab, and the grabs skipped for a full queue (a slow consumer here).
TEST_F(X11CaptureTest, StreamCountsTheFramesMissingBetweenTwoFrames) {
  SerialQueue queue("reelhouse.screen");
  std::mutex m;
  std::vector<SampleBuffer> frames;
  constexpr int kFps = 240;  // slots shorter than a grab on a busy machine
  X11ScreenStream stream(
      {.source = {0, 0, 320, 240}, .width = 320, .height = 240, .framesPerSecond = kFps, .queueDepth = 2}, queue,
      [&](const SampleBuffer& f) {
        size_t n;
        {
          std::lock_guard lock(m);
          frames.push_back(f);
          n = frames.size();
        }
        if (n % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      },
      nullptr);
  stream.start();
  ASSERT_TRUE(testing_support::waitUntil([&] {
    std::lock_guard lock(m);
    return frames.size() >= 60;
  }));
  stream.stop();
  std::lock_guard lock(m);
  const double slotNs = 1e9 / kFps;
  int64_t queueFull = 0, slots = 0;  // slots the frames after the first one account for
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const CaptureDrops& lost = frames[i].captureDrops();
    EXPECT_EQ(lost.since, frames[i - 1].presentationTime());
    queueFull += lost.queueFull;
    slots += 1 + lost.late + lost.queueFull;
  }
  EXPECT_GT(queueFull, 0) << "the consumer's pauses filled the queue";
  // A frame takes the grid slot nearest to its time, or the one after the previous frame's when
  // that one is taken: never more than a slot or two ahead of its time.
  const int64_t nearest = std::llround(
      static_cast<double>((frames.back().presentationTime() - frames[0].presentationTime()).nanoseconds()) / slotNs);
  EXPECT_GE(slots, nearest);
  EXPECT_LE(slots, nearest + 2);
}

// A clock that moves on by `step` each time it is read. The grab thread reads it once a slot,
// so every grab or skip seems to come `step` after the one before it.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(int64_t step) : step_(step) {}
  int64_t nowNanoseconds() const override { return next_.fetch_add(step_); }
  int64_t readings() const { return next_.load() / step_; }

 private:
  const int64_t step_;
  mutable std::atomic<int64_t> next_{0};
};

// Grabs 1.4 slots apart: four frames of every seven slots are written, and the three others are
// counted. Gap by gap each 1.4 is one slot; only counted on one grid do the fractions add up.
TEST_F(X11CaptureTest, FramesDeliveredAndCountedAreTheSlotsTheStreamRanFor) {
  SerialQueue queue("reelhouse.screen");
  std::atomic<int> seen{0};
  constexpr int kFps = 60;
  constexpr int64_t kSlotNs = 1'000'000'000 / kFps;
  constexpr int64_t kStepNs = kSlotNs * 14 / 10;
  SteppingClock clock(kStepNs);
  X11ScreenStream stream(
      {.source = {0, 0, 64, 64}, .width = 64, .height = 64, .framesPerSecond = kFps}, queue,
      [&](const SampleBuffer&) { ++seen; }, nullptr, clock);
  stream.start();
  ASSERT_TRUE(testing_support::waitUntil([&] { return seen.load() >= 40; }));
  stream.stop();
  const X11ScreenStream::Stats stats = stream.stats();
  // Every reading is one grab or skip; the first opens slot 0, the last is the slot it falls in.
  const int64_t slots = std::llround(static_cast<double>((clock.readings() - 1) * kStepNs) / kSlotNs) + 1;
  EXPECT_EQ(stats.delivered + stats.droppedQueueFull + stats.droppedLate, slots);
}

TEST_F(X11CaptureTest, UnreachableDisplayFailsToStart) {
  SerialQueue queue("reelhouse.screen");
  X11ScreenStream stream({.source = {0, 0, 64, 64}, .width = 64, .height = 64, .displayName = ":4093"}, queue, nullptr,
                         nullptr);
  try {
    stream.start();
    FAIL() << "started without a display";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "X11");
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(X11CaptureTest, WindowListReadsTheWindowManagersClients) {
  TestWindow w({40, 60, 300, 200}, true, "Orvanta test window \xe2\x9c\x93");
  ASSERT_TRUE(w.ok());
  std::optional<WindowInfo> found;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    for (auto& info : WindowList::current(true))
      if (info.id == w.id()) found = info;
    return found.has_value();
  })) << "openbox never listed the window (is it running? use WRAPPER --wm)";
  EXPECT_EQ(found->title, "Orvanta test window \xe2\x9c\x93");
  EXPECT_EQ(found->pid, getpid());
  EXPECT_TRUE(found->isOnScreen);
  EXPECT_GE(found->rootBounds.width, 300);  // the client plus the frame openbox draws
  EXPECT_GE(found->rootBounds.height, 200);
  const Rect main = DisplayList::current().front().rootBounds;
  EXPECT_EQ(found->bounds.x, found->rootBounds.x - main.x);

  // The window leaves no frame behind for the tests after this one.
  w.unmap();
  EXPECT_TRUE(testing_support::waitUntil([&] {
    const auto windows = WindowList::current(true);
    return std::none_of(windows.begin(), windows.end(), [&](const WindowInfo& info) { return info.id == w.id(); });
  })) << "openbox still lists the window";
}

}  // namespace
}  // namespace platform
