// The signals recorder on fakes and a manual clock: typing and scroll bursts, the key rules,
// clicks with their recognition spacing, the accessibility poll and the recorder's life cycle.
#include "recorder/capture/signals/signals_recorder.h"

#include <gtest/gtest.h>

#include "recorder/capture/signals/signals_test_support.h"

namespace recorder {
namespace {

using nlohmann::json;
using platform::InputEvent;
using testing::FakeRef;
using testing::node;
using testing::staticText;
using Kind = InputEvent::Kind;

class SignalsRecorderTest : public testing::SignalsFixture {
 protected:
  void keys(const std::vector<double>& times) {
    onEvents([&] {
      for (double t : times) recorder_->key(t);
    });
  }
  // An application whose element the fake accessibility hands out for `pid`.
  FakeRef application(int32_t pid) {
    auto app = node("AXApplication");
    std::lock_guard lock(accessibility_.mutex);
    accessibility_.applications[pid] = app;
    return app;
  }
  void activate(int32_t pid, const std::string& bundleId, double tMs) {
    recorder_->activated({pid, bundleId, bundleId}, tMs);
    drain();
  }
  void poll() {
    onAX([&] { recorder_->poll(); });
  }
};

TEST_F(SignalsRecorderTest, TypingBurstsCloseAfterMoreThan1500ms) {
  make();
  std::vector<double> times;
  for (int i = 0; i < 12; ++i) times.push_back(1000 + 120 * i);
  for (int i = 0; i < 5; ++i) times.push_back(5000 + 200 * i);
  keys(times);
  onEvents([&] { recorder_->flushBursts(9000, true); });
  keys({10000, 11500, 13000.1});  // exactly 1500 ms extends, 1500.1 ms starts anew
  auto typing = ofKind(stopAndRead(), "typing");
  ASSERT_EQ(typing.size(), 4u);
  EXPECT_EQ(typing[0], json::parse(R"({"tMs":1000.0,"kind":"typing","endMs":2320.0,"chars":12})"));
  EXPECT_EQ(typing[1], json::parse(R"({"tMs":5000.0,"kind":"typing","endMs":5800.0,"chars":5})"));
  EXPECT_EQ(typing[2], json::parse(R"({"tMs":10000.0,"kind":"typing","endMs":11500.0,"chars":2})"));
  EXPECT_EQ(typing[3], json::parse(R"({"tMs":13000.1,"kind":"typing","endMs":13000.1,"chars":1})"));
}

TEST_F(SignalsRecorderTest, ScrollBurstsSumTheirDeltasAndDropAZeroSum) {
  make();
  onEvents([&] {
    for (int j = 0; j < 10; ++j) recorder_->scroll(3000 + 16 * j, -4);
    recorder_->scroll(4000, 10);
    recorder_->scroll(4600, 2.5);  // exactly 600 ms: the same burst
    recorder_->flushBursts(4600, true);
    recorder_->scroll(6000, 5);
    recorder_->scroll(6100, -5);  // sums to 0: never written
    recorder_->flushBursts(6100, true);
  });
  auto scroll = ofKind(stopAndRead(), "scroll");
  ASSERT_EQ(scroll.size(), 2u);
  EXPECT_EQ(scroll[0], json::parse(R"({"tMs":3000.0,"kind":"scroll","endMs":3144.0,"dy":-40.0})"));
  EXPECT_EQ(scroll[1], json::parse(R"({"tMs":4000.0,"kind":"scroll","endMs":4600.0,"dy":12.5})"));
}

TEST_F(SignalsRecorderTest, TheBurstTimerClosesABurstOnlyAfterItsGap) {
  // Each row opens both bursts at 1000 ms, runs the timer's flush at `now`, writes a marker and
  // then closes what is left: a burst the timer closed comes before the marker.
  struct Row {
    double now;
    bool typingClosed, scrollClosed;
  };
  const Row rows[] = {{1600, false, false}, {1600.1, false, true}, {2500, false, true}, {2500.1, true, true}};
  make();
  for (const auto& row : rows) {
    onEvents([&] {
      recorder_->key(1000);
      recorder_->scroll(1000, 3);
      recorder_->flushBursts(row.now, false);
      writer_->write(Signal::App{row.now, "marker", "marker"});
      recorder_->flushBursts(row.now, true);
    });
  }
  auto lines = stopAndRead();
  ASSERT_EQ(lines.size(), 3 * std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].now);
    auto position = [&](const std::string& kind) {
      for (size_t j = 3 * i; j < 3 * i + 3; ++j)
        if (lines[j]["kind"] == kind) return j - 3 * i;
      return size_t(99);
    };
    EXPECT_EQ(position("typing") < position("app"), rows[i].typingClosed);
    EXPECT_EQ(position("scroll") < position("app"), rows[i].scrollClosed);
  }
}

TEST_F(SignalsRecorderTest, KeysWithCommandOrControlAreShortcutsNotTyping) {
  struct Row {
    const char* label;
    uint32_t modifiers;
    bool counted;
  };
  const Row rows[] = {
      {"no modifier", 0, true},
      {"shift", platform::kModifierShift, true},
      {"alt (option)", platform::kModifierAlt, true},
      {"shift and caps lock", platform::kModifierShift | platform::kModifierCapsLock, true},
      {"control", platform::kModifierControl, false},
      {"super (command)", platform::kModifierSuper, false},
      {"control and shift", platform::kModifierControl | platform::kModifierShift, false},
  };
  make();
  int expected = 0;
  double t = 100;
  for (const auto& row : rows) {
    auto key = input(Kind::KeyDown, t += 100);
    key.modifiers = row.modifiers;
    onEvents([&] { recorder_->event(key); });
    expected += row.counted ? 1 : 0;
  }
  auto typing = ofKind(stopAndRead(), "typing");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(typing[0]["chars"], expected);
}

TEST_F(SignalsRecorderTest, KeysInASecureFieldAreNotCountedAndItsValueNeverRead) {
  make();
  auto app = application(42);
  auto secure = node("AXTextField")
                    ->set("AXSubrole", "AXSecureTextField")
                    ->set("AXValue", "hunter2")
                    ->set("AXPlaceholderValue", "Password");
  auto editor = node("AXTextArea")->set("AXDescription", "Message");
  app->set("AXFocusedUIElement", platform::AccessibilityElementRef(secure));
  activate(42, "org.example.Mail", 0);
  keys({100, 200, 300});
  poll();  // the same focus: no second "focus" line
  app->set("AXFocusedUIElement", platform::AccessibilityElementRef(editor));
  poll();
  keys({400, 500});
  auto lines = stopAndRead();
  auto focus = ofKind(lines, "focus");
  ASSERT_EQ(focus.size(), 2u);
  EXPECT_EQ(focus[0], json::parse(R"({"tMs":0.0,"kind":"focus","role":"AXTextField","label":"Password",
                                      "bundleId":"org.example.Mail"})"));
  EXPECT_EQ(focus[1]["role"], "AXTextArea");
  EXPECT_EQ(focus[1]["label"], "Message");
  auto typing = ofKind(lines, "typing");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(typing[0]["tMs"], 400.0);
  EXPECT_EQ(typing[0]["chars"], 2);
  EXPECT_FALSE(secure->wasRead("AXValue"));
}

// After a password field in one application, keys typed in another count again, whether that
// application has no accessible element at all (a plain X terminal) or no focused control.
TEST_F(SignalsRecorderTest, TheSecureFieldFlagFollowsTheApplicationInFront) {
  for (const bool accessible : {false, true}) {
    SCOPED_TRACE(accessible ? "an application without a focused control" : "an application without accessibility");
    make();
    auto mail = application(42);
    mail->set("AXFocusedUIElement",
              platform::AccessibilityElementRef(node("AXTextField")->set("AXSubrole", "AXSecureTextField")));
    activate(42, "org.example.Mail", 0);
    poll();
    keys({100, 200});
    if (accessible) application(43);
    activate(43, "xterm", 300);
    poll();
    keys({400, 500, 600});
    auto typing = ofKind(stopAndRead(), "typing");
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_EQ(typing[0]["tMs"], 400.0);
    EXPECT_EQ(typing[0]["chars"], 3);
  }
}

TEST_F(SignalsRecorderTest, ClicksMapToCapturePixelsAndRecogniseAtMostEvery800ms) {
  // A display at global (100, 50) points with scale 2, cropped to (100, 50, 1280, 720) pixels;
  // the frames are half the capture's size.
  std::mutex frameMutex;
  bool haveFrame = false;
  auto frame = platform::SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, 640, 360),
                                             platform::MediaTime::fromNanoseconds(kStartNs));
  make({2, 2.0, {200, 100, 3840, 2160}, {100, 50, 1280, 720}}, [&]() -> std::optional<platform::SampleBuffer> {
    std::lock_guard lock(frameMutex);
    if (!haveFrame) return std::nullopt;
    return frame;
  });
  recognizer_.lines = {{"Export settings", {0.25, 0.25, 0.5, 0.25}}};
  poll();  // trusted from here on: clicks look up their control
  accessibility_.hit = node("AXButton", "Export");

  auto click = [&](double tMs, platform::Point global, platform::MouseButton button = platform::MouseButton::Left) {
    auto e = input(Kind::ButtonDown, tMs);
    e.location = global;
    e.button = button;
    onEvents([&] { recorder_->event(e); });
    drain();
  };
  click(1000, {300, 200});  // no frame yet: no recognition, but the spacing counts from here
  {
    std::lock_guard lock(frameMutex);
    haveFrame = true;
  }
  click(1500, {300, 200});                                 // 500 ms later: too soon
  click(1800, {300, 200});                                 // 800 ms after the first: recognised
  click(2100, {300, 200}, platform::MouseButton::Right);   // too soon again
  click(2600, {10, 10});                                   // outside the captured area: never recognised
  click(2700, {300, 200}, platform::MouseButton::Middle);  // not monitored

  auto lines = stopAndRead();
  auto clicks = ofKind(lines, "click");
  ASSERT_EQ(clicks.size(), 5u);
  EXPECT_EQ(clicks[0], json::parse(R"({"tMs":1000.0,"kind":"click","x":300.0,"y":250.0,"button":"left",
                                       "role":"AXButton","label":"Export"})"));
  EXPECT_EQ(clicks[3]["button"], "right");
  EXPECT_EQ(clicks[4]["x"], 10 * 2 - 200 - 100);
  EXPECT_EQ(clicks[4]["y"], 10 * 2 - 100 - 50);
  ASSERT_EQ(accessibility_.hitPoints.size(), 5u);
  EXPECT_EQ(accessibility_.hitPoints[0], (platform::Point{300, 200}));

  auto text = ofKind(lines, "text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]["tMs"], 1800.0);
  EXPECT_EQ(text[0]["text"], "Export settings");
  // The capture point (300, 250) is (150, 125) in the half-size frame; its region is
  // (0, 45, 480, 160) and the line sits at (120, 40, 240, 40) in it.
  ASSERT_EQ(recognizer_.regions.size(), 1u);
  EXPECT_EQ(recognizer_.regions[0], (platform::Rect{0, 45, 480, 160}));
  EXPECT_EQ(text[0]["box"], json::parse("[0.1875, 0.2361, 0.375, 0.1111]"));
}

TEST_F(SignalsRecorderTest, ClicksCarryNoControlWhileNotTrusted) {
  make();
  accessibility_.hit = node("AXButton", "Export");
  auto e = input(Kind::ButtonDown, 50);
  e.button = platform::MouseButton::Left;
  e.location = {5, 6};
  onEvents([&] { recorder_->event(e); });
  auto clicks = ofKind(stopAndRead(), "click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], json::parse(R"({"tMs":50.0,"kind":"click","x":5.0,"y":6.0,"button":"left"})"));
  EXPECT_TRUE(accessibility_.hitPoints.empty());
}

TEST_F(SignalsRecorderTest, DialogsAreWrittenOncePerAppearance) {
  make();
  auto dialog = node("AXWindow", "Save changes?")
                    ->set("AXSubrole", "AXDialog")
                    ->children({staticText("Your edits"), node("AXGroup")->children({staticText("will be lost.")})});
  auto sheet = node("AXSheet", "")->children({node("AXButton", "OK")});
  auto main = node("AXWindow", "Document")->children({node("AXGroup"), sheet});
  auto app = application(7);
  auto windows = [&](std::vector<FakeRef> list) {
    app->set("AXWindows", std::vector<platform::AccessibilityElementRef>(list.begin(), list.end()));
  };
  application(8);

  windows({dialog, main});
  activate(7, "org.example.Editor", 0);  // polls once
  poll();
  poll();
  windows({main});
  poll();  // the dialog is gone for one poll ...
  windows({dialog, main});
  poll();  // ... and shows again
  activate(8, "org.example.Other", 0);
  activate(7, "org.example.Editor", 0);  // back from another application: reported again

  auto dialogs = ofKind(stopAndRead(), "dialog");
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0], json::parse(R"({"tMs":0.0,"kind":"dialog","title":"Save changes?",
                                        "text":"Your edits will be lost.","bundleId":"org.example.Editor"})"));
  EXPECT_EQ(dialogs[1], json::parse(R"({"tMs":0.0,"kind":"dialog","bundleId":"org.example.Editor"})"));
  EXPECT_EQ(dialogs[2]["title"], "Save changes?");  // the reopened dialog
  EXPECT_EQ(dialogs[3]["title"], "Save changes?");  // after the other application
  EXPECT_FALSE(dialogs[4].contains("title"));       // its sheet
}

TEST_F(SignalsRecorderTest, WindowTitlesAndAddressesAreWrittenWhenTheyChange) {
  make();
  auto area = node("AXWebArea", "Docs")->set("AXURL", "https://docs.example/a?b=1&c=2");
  auto browserWindow = node("AXWindow", "Untitled")->children({area});
  application(1)->set("AXFocusedWindow", platform::AccessibilityElementRef(browserWindow));
  application(2)->set("AXFocusedWindow", platform::AccessibilityElementRef(node("AXWindow", "Untitled")));
  application(3)->set(
      "AXFocusedWindow",
      platform::AccessibilityElementRef(
          node("AXWindow", "Notes")->children({node("AXWebArea")->set("AXURL", "https://not-a-browser.example/")})));

  activate(1, "firefox", 0);
  setTakeTime(700);
  poll();                                     // nothing new
  activate(2, "org.example.Terminal", 1000);  // the same title: no "window" line
  activate(1, "firefox", 1200);               // the same address and title: no "url" line
  area->set("AXTitle", "Docs — part 2");
  poll();                                  // a new title makes a new key
  activate(3, "org.example.Notes", 1500);  // not a browser: no address probe

  auto lines = stopAndRead();
  EXPECT_EQ(ofKind(lines, "app").size(), 4u);
  auto window = ofKind(lines, "window");
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0], json::parse(R"({"tMs":0.0,"kind":"window","title":"Untitled","bundleId":"firefox"})"));
  EXPECT_EQ(window[1]["title"], "Notes");
  auto url = ofKind(lines, "url");
  ASSERT_EQ(url.size(), 2u);
  EXPECT_EQ(url[0], json::parse(R"({"tMs":0.0,"kind":"url","url":"https://docs.example/a?b=1&c=2","title":"Docs"})"));
  EXPECT_EQ(url[1]["title"], "Docs — part 2");
  EXPECT_EQ(url[1]["tMs"], 700.0);
}

TEST_F(SignalsRecorderTest, PollsWriteNothingWhileNotTrusted) {
  make();
  application(1)->set("AXFocusedWindow", platform::AccessibilityElementRef(node("AXWindow", "Secret")));
  accessibility_.trusted = false;
  activate(1, "org.example.App", 0);
  poll();
  auto lines = stopAndRead();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], json::parse(R"({"tMs":0.0,"kind":"app","bundleId":"org.example.App","name":"org.example.App"})"));
}

TEST_F(SignalsRecorderTest, StartsAtTheFrontApplicationAndStopWritesOpenBursts) {
  accessibility_.enabled = false;
  workspace_.front = platform::RunningApplication{99, std::nullopt, std::nullopt};
  make();
  recorder_->start(platform::MediaTime::fromNanoseconds(kStartNs));
  EXPECT_TRUE(events_->running());
  EXPECT_EQ(accessibility_.switches, std::vector<bool>{true});

  setTakeTime(2500);
  workspace_.handler({5, "xterm", "XTerm"});
  auto press = input(Kind::KeyDown, 3000);
  auto wheel = input(Kind::Scroll, 3100);
  wheel.deltaY = -7.25;
  events_->post(press);
  events_->post(wheel);
  drain();
  int count = recorder_->stopAndWait();
  EXPECT_EQ(accessibility_.switches, (std::vector<bool>{true, false}));
  events_->post(input(Kind::KeyDown, 4000));  // after the stop: nothing

  std::vector<json> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  EXPECT_EQ(count, static_cast<int>(lines.size()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], json::parse(R"({"tMs":0.0,"kind":"app","bundleId":"pid.99","name":"pid.99"})"));
  EXPECT_EQ(lines[1], json::parse(R"({"tMs":2500.0,"kind":"app","bundleId":"xterm","name":"XTerm"})"));
  EXPECT_EQ(lines[2], json::parse(R"({"tMs":3000.0,"kind":"typing","endMs":3000.0,"chars":1})"));
  EXPECT_EQ(lines[3], json::parse(R"({"tMs":3100.0,"kind":"scroll","endMs":3100.0,"dy":-7.3})"));
  EXPECT_FALSE(events_->running());
}

// A click made just before the stop, in a slow application: its lookup and its recognition are
// still running when the stop is asked for, and their signals are in the file all the same.
TEST_F(SignalsRecorderTest, AClickJustBeforeTheStopIsWritten) {
  auto frame = platform::SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, 640, 360),
                                             platform::MediaTime::fromNanoseconds(kStartNs));
  make({1, 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, [&] { return std::optional<platform::SampleBuffer>(frame); });
  recognizer_.lines = {{"Export settings", {0.25, 0.25, 0.5, 0.25}}};
  accessibility_.hit = node("AXButton", "Export");
  recorder_->start(platform::MediaTime::fromNanoseconds(kStartNs));
  accessibility_.lookupDelayMs = 300;
  recognizer_.delayMs = 300;

  setTakeTime(5000);
  auto e = input(Kind::ButtonDown, 4990);
  e.button = platform::MouseButton::Left;
  e.location = {300, 200};
  events_->post(e);
  recorder_->stopAndWait();

  std::vector<json> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  auto clicks = ofKind(lines, "click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], json::parse(R"({"tMs":4990.0,"kind":"click","x":300.0,"y":200.0,"button":"left",
                                       "role":"AXButton","label":"Export"})"));
  auto text = ofKind(lines, "text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]["tMs"], 4990.0);
}

// A lookup or a recognition that is still running when the stop's grace is over (a hung
// application, a recognition on a loaded machine): the stop closes the file without waiting for
// it, keeps the click without its control or drops the text, and says so in the trace; the work
// that ends later writes nothing into the closed file.
TEST_F(SignalsRecorderTest, AStopDoesNotWaitForWorkPastItsGrace) {
  struct Row {
    const char* label;
    bool holdLookup, holdRecognition;
    const char* traced;  // in the trace's line (the other, unheld, may be late as well)
  };
  const Row rows[] = {
      {"a control lookup", true, false, "1 click written without a control"},
      {"a text recognition", false, true, "1 text recognition dropped"},
  };
  auto frame = platform::SampleBuffer::video(platform::PixelBuffer::make(platform::PixelFormat::BGRA, 640, 360),
                                             platform::MediaTime::fromNanoseconds(kStartNs));
  stopGrace_ = std::chrono::milliseconds(100);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    make({1, 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
         [&] { return std::optional<platform::SampleBuffer>(frame); });
    recognizer_.lines = {{"Export settings", {0.25, 0.25, 0.5, 0.25}}};
    accessibility_.hit = node("AXButton", "Export");
    recorder_->start(platform::MediaTime::fromNanoseconds(kStartNs));
    drain();  // the recognition's warm-up
    if (row.holdLookup) accessibility_.lookups.close();
    if (row.holdRecognition) recognizer_.gate.close();
    const int cancelledBefore = recognizer_.cancellations;

    auto e = input(Kind::ButtonDown, 4990);
    e.button = platform::MouseButton::Left;
    e.location = {300, 200};
    events_->post(e);
    ASSERT_TRUE(row.holdLookup ? accessibility_.lookups.waitForHeld() : recognizer_.gate.waitForHeld());
    ::testing::internal::CaptureStderr();  // the trace's lines go there too
    const int count = recorder_->stopAndWait();
    const std::string traced = ::testing::internal::GetCapturedStderr();
    const auto lines = read();

    EXPECT_EQ(count, static_cast<int>(lines.size()));
    auto clicks = ofKind(lines, "click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0]["tMs"], 4990.0);
    if (row.holdLookup) {
      EXPECT_EQ(clicks[0], json::parse(R"({"tMs":4990.0,"kind":"click","x":300.0,"y":200.0,"button":"left"})"));
    } else {
      EXPECT_TRUE(ofKind(lines, "text").empty());
    }
    const size_t at = traced.find(row.traced);
    ASSERT_NE(at, std::string::npos) << traced;
    const size_t begin = traced.rfind('\n', at) + 1, end = traced.find('\n', at);
    const std::string line = traced.substr(begin, end - begin);
    EXPECT_TRUE(line.starts_with("[recorder] Signals: ")) << line;
    EXPECT_TRUE(line.ends_with(": still running 100 ms after the stop")) << line;

    accessibility_.lookups.open();
    recognizer_.gate.open();
    drain();
    EXPECT_EQ(read(), lines) << "nothing is written after the stop";
    // The recognition under way was asked to end.
    if (row.holdRecognition) {
      EXPECT_EQ(recognizer_.cancellations, cancelledBefore + 1);
    }
  }
}

TEST_F(SignalsRecorderTest, InputEventsThatCannotBeReadOrStopAreTraced) {
  ::testing::internal::CaptureStderr();  // the trace's lines go there too
  events_->startFails = true;
  make();
  recorder_->start(platform::MediaTime::fromNanoseconds(kStartNs));
  recorder_->stopAndWait();
  events_ = std::make_shared<platform::FakeInputMonitor>();
  make();
  recorder_->start(platform::MediaTime::fromNanoseconds(kStartNs));
  events_->lose("the display connection was lost");
  drain();
  recorder_->stopAndWait();
  const std::string traced = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(traced.find("[recorder] Signals: input events unavailable; clicks, typing and scrolls skipped\n"),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("[recorder] Signals: input events stopped (the display connection was lost); clicks, typing "
                        "and scrolls after this are not recorded\n"),
            std::string::npos)
      << traced;
}

}  // namespace
}  // namespace recorder
