// Drives the X server's pointer and keyboard with xdotool and checks what the X11 back-end reports.
// Absolute `mousemove` warps the pointer, which moves no device: motion is driven with
// `mousemove_relative`, which does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/capture/input/input_monitor.h"
#include "platform/capture/input/pointer_state.h"

namespace platform {
namespace {

using Kind = InputEvent::Kind;

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

class Collector {
 public:
  void add(const InputEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  // Waits (at most 5 s) until an event after `from` satisfies `match`; returns it.
  template <class Match>
  std::optional<InputEvent> waitFor(size_t from, Match match) {
    std::unique_lock lock(mutex_);
    std::optional<InputEvent> found;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (size_t i = from; i < events_.size(); ++i)
        if (match(events_[i])) return found = events_[i], true;
      return false;
    });
    return found;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<InputEvent> since(size_t from) {
    std::lock_guard lock(mutex_);
    return {events_.begin() + long(from), events_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InputEvent> events_;
};

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under tests/support/session.sh --x11)";
    monitor_ = InputMonitor::makeDefault();
    ASSERT_TRUE(monitor_->start(queue_, [this](const InputEvent& e) {
      EXPECT_TRUE(queue_.isCurrent());
      collector_.add(e);
    }));
    ASSERT_TRUE(xdotool("mousemove 10 10 mousemove_relative 1 1"));
    ASSERT_TRUE(collector_.waitFor(0, [](const InputEvent& e) { return e.kind == Kind::Move; }));
  }
  void TearDown() override {
    if (monitor_) monitor_->stop();
  }

  SerialQueue queue_{"test.input"};
  Collector collector_;
  std::unique_ptr<InputMonitor> monitor_;
};

TEST_F(X11InputTest, PointerEventsCarryButtonPositionAndScrollSteps) {
  ASSERT_TRUE(xdotool("mousemove_relative 289 189"));
  auto move = collector_.waitFor(0, [](const InputEvent& e) { return e.kind == Kind::Move && e.location.x == 300; });
  ASSERT_TRUE(move);
  EXPECT_EQ(move->location, (Point{300, 200}));
  EXPECT_GT(move->hostTimeNs, 0);

  struct Row {
    const char* args;
    Kind kind;
    MouseButton button;
    double deltaX, deltaY;
  };
  const Row rows[] = {
      {"click 1", Kind::ButtonUp, MouseButton::Left, 0, 0},   {"click 3", Kind::ButtonUp, MouseButton::Right, 0, 0},
      {"click 2", Kind::ButtonUp, MouseButton::Middle, 0, 0}, {"click 4", Kind::Scroll, MouseButton::None, 0, 10},
      {"click 5", Kind::Scroll, MouseButton::None, 0, -10},   {"click 6", Kind::Scroll, MouseButton::None, 10, 0},
      {"click 7", Kind::Scroll, MouseButton::None, -10, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    const size_t from = collector_.size();
    ASSERT_TRUE(xdotool(row.args));
    auto last = collector_.waitFor(from, [&](const InputEvent& e) { return e.kind == row.kind; });
    ASSERT_TRUE(last);
    auto events = collector_.since(from);
    ASSERT_FALSE(events.empty());
    if (row.kind == Kind::ButtonUp) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].kind, Kind::ButtonDown);
      EXPECT_EQ(events[0].button, row.button);
    } else {
      EXPECT_EQ(events.size(), 1u);  // a wheel step's release is no event
    }
    EXPECT_EQ(last->button, row.button);
    EXPECT_EQ(last->deltaX, row.deltaX);
    EXPECT_EQ(last->deltaY, row.deltaY);
    EXPECT_EQ(last->location, (Point{300, 200}));
  }
}

TEST_F(X11InputTest, KeysAreCountedWithModifiersAndPrintability) {
  struct Row {
    const char* keys;
    bool printable;
    uint32_t modifiers;
  };
  const Row rows[] = {
      {"a", true, 0},
      {"space", true, 0},
      {"Return", false, 0},
      {"F5", false, 0},
      {"shift+b", true, kModifierShift},
      {"ctrl+c", true, kModifierControl},
      {"super+d", true, kModifierSuper},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    const size_t from = collector_.size();
    ASSERT_TRUE(xdotool(std::string("key ") + row.keys));
    ASSERT_TRUE(collector_.waitFor(from, [](const InputEvent& e) { return e.kind == Kind::KeyUp; }));
    auto events = collector_.since(from);
    ASSERT_EQ(events.size(), 2u) << "modifier keys are no key events";
    EXPECT_EQ(events[0].kind, Kind::KeyDown);
    EXPECT_EQ(events[0].printable, row.printable);
    EXPECT_EQ(events[0].modifiers & ~kModifierCapsLock, row.modifiers);
  }
}

TEST_F(X11InputTest, StopEndsDelivery) {
  monitor_->stop();
  const size_t from = collector_.size();
  ASSERT_TRUE(xdotool("mousemove_relative 39 49 click 1"));
  // The pointer state sees the move, so the server has processed it; nothing more is delivered.
  auto pointer = PointerState::makeDefault();
  ASSERT_EQ(pointer->location(), (Point{50, 60}));
  queue_.sync([] {});
  EXPECT_EQ(collector_.size(), from);
}

TEST(X11PointerStateTest, ReadsLocationAndCursorImage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under tests/support/session.sh --x11)";
  ASSERT_TRUE(xdotool("mousemove 123 45"));
  auto pointer = PointerState::makeDefault();
  EXPECT_EQ(pointer->location(), (Point{123, 45}));
  auto cursor = pointer->currentCursor();
  ASSERT_TRUE(cursor);
  EXPECT_GT(cursor->width, 0);
  EXPECT_GT(cursor->height, 0);
  EXPECT_EQ(cursor->argb.size(), size_t(cursor->width) * cursor->height);
  EXPECT_LT(cursor->hotSpot.x, cursor->width);
  EXPECT_LT(cursor->hotSpot.y, cursor->height);
}

}  // namespace
}  // namespace platform
