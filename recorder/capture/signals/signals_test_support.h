// Test doubles of the signals recorder's services: accessibility elements built as small trees,
// the accessibility system side, the workspace and a text recogniser with preset lines; and a
// recorder fixture that writes to a temporary file and reads the lines back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/capture/input/fake_input.h"
#include "platform/core/time/clock.h"
#include "recorder/capture/signals/signals_recorder.h"

namespace recorder::testing {

// Holds the calls that pass it while it is closed, so that a test can keep a lookup or a
// recognition running for as long as it likes. A held call goes on by itself after 30 s, so
// that code which waits for it still ends.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  // Called by the fake: waits while the gate is closed.
  void pass() const {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !closed_; });
    --held_;
  }
  // The calls held now.
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Waits until a call is held, at most `limit`.
  bool waitForHeld(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  mutable int held_ = 0;
};

// An element whose attributes a test sets. Reads are logged so a test can show that an attribute
// (the value of a text field, say) is never read.
class FakeElement final : public platform::AccessibilityElement, public std::enable_shared_from_this<FakeElement> {
 public:
  std::optional<platform::AccessibilityValue> attribute(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    reads_.emplace_back(name);
    if (name == "AXParent") {
      if (auto parent = parent_.lock()) return platform::AccessibilityValue(platform::AccessibilityElementRef(parent));
      return std::nullopt;
    }
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
  }
  bool isEqual(const AccessibilityElement& other) const override { return this == &other; }
  size_t hash() const override { return reinterpret_cast<size_t>(this); }
  void setMessagingTimeout(double seconds) override { timeout_ = seconds; }

  std::shared_ptr<FakeElement> set(const std::string& name, platform::AccessibilityValue value) {
    std::lock_guard lock(mutex_);
    attributes_[name] = std::move(value);
    return shared_from_this();
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    attributes_.erase(name);
  }
  // Sets "AXChildren" and makes this element their "AXParent".
  std::shared_ptr<FakeElement> children(const std::vector<std::shared_ptr<FakeElement>>& kids) {
    std::vector<platform::AccessibilityElementRef> refs;
    for (const auto& kid : kids) {
      kid->parent_ = weak_from_this();
      refs.push_back(kid);
    }
    return set("AXChildren", refs);
  }
  bool wasRead(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::find(reads_.begin(), reads_.end(), name) != reads_.end();
  }
  double timeout() const { return timeout_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::AccessibilityValue, std::less<>> attributes_;
  std::weak_ptr<FakeElement> parent_;
  mutable std::vector<std::string> reads_;
  double timeout_ = 0;
};

using FakeRef = std::shared_ptr<FakeElement>;

// An element with a role and, optionally, a title.
inline FakeRef node(const std::string& role, std::optional<std::string> title = std::nullopt) {
  auto element = std::make_shared<FakeElement>();
  element->set("AXRole", role);
  if (title) element->set("AXTitle", *title);
  return element;
}

inline FakeRef staticText(const std::string& value) { return node("AXStaticText")->set("AXValue", value); }

class FakeAccessibility final : public platform::Accessibility {
 public:
  bool isProcessTrusted() override { return trusted; }
  bool isEnabled() override { return enabled; }
  void setEnabled(bool on) override {
    enabled = on;
    switches.push_back(on);
  }
  platform::AccessibilityElementRef application(int32_t pid) override {
    std::lock_guard lock(mutex);
    auto it = applications.find(pid);
    return it == applications.end() ? nullptr : it->second;
  }
  platform::AccessibilityElementRef elementAt(platform::Point point, double) override {
    // A slow application answers late.
    std::this_thread::sleep_for(std::chrono::milliseconds(lookupDelayMs.load()));
    lookups.pass();
    std::lock_guard lock(mutex);
    hitPoints.push_back(point);
    return hit;
  }

  std::atomic<bool> trusted{true};
  std::atomic<bool> enabled{true};
  std::atomic<int> lookupDelayMs{0};
  Gate lookups;  // holds the lookups of the control under a point
  std::vector<bool> switches;
  std::mutex mutex;
  std::map<int32_t, platform::AccessibilityElementRef> applications;
  platform::AccessibilityElementRef hit;
  std::vector<platform::Point> hitPoints;
};

class FakeWorkspace final : public platform::Workspace {
 public:
  std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
  std::unique_ptr<platform::ActivationObservation> observeActivations(
      std::function<void(const platform::RunningApplication&)> onActivate) override {
    handler = std::move(onActivate);
    return std::make_unique<platform::ActivationObservation>();
  }
  std::optional<platform::RunningApplication> front;
  std::function<void(const platform::RunningApplication&)> handler;
};

// Answers every recognition with the same lines and counts the calls after the warm-up, and
// those that were cancelled by the time they ended.
class FakeRecognizer final : public platform::TextRecognizer {
 public:
  std::vector<platform::RecognizedText> recognizeText(const platform::PixelBuffer& image, platform::Rect region,
                                                      const std::atomic<bool>* cancelled) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    gate.pass();
    std::lock_guard lock(mutex);
    if (cancelled && cancelled->load()) ++cancellations;
    if (image.width() == 64 && image.height() == 32) return {};  // the warm-up's blank image
    regions.push_back(region);
    return lines;
  }
  size_t calls() const {
    std::lock_guard lock(mutex);
    return regions.size();
  }
  mutable std::mutex mutex;
  std::atomic<int> delayMs{0};
  Gate gate;  // holds recognitions, the warm-up too
  std::vector<platform::RecognizedText> lines;
  mutable std::vector<platform::Rect> regions;
  mutable int cancellations = 0;
};

// A recorder on fakes and a manual clock that writes into a temporary file. Times given to the
// helpers are take times in milliseconds; the take starts at host time kStartNs, so a recorder that
// was never started measures the same take times.
class SignalsFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStartNs = 0;

  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("signals-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json");
    clock_.set(kStartNs);
  }
  void TearDown() override {
    recorder_.reset();
    std::filesystem::remove(path_);
  }

  // Makes the recorder; `geometry` maps global points to capture pixels.
  SignalsRecorder& make(CaptureGeometry geometry = {1, 1.0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                        SignalsRecorder::FrameSource frame = nullptr) {
    SignalsRecorder::Environment env;
    env.stopGrace = stopGrace_;
    env.clock = &clock_;
    env.accessibility = &accessibility_;
    env.workspace = &workspace_;
    env.events = events_;
    env.recognizer = &recognizer_;
    writer_ = std::make_shared<SignalWriter>(path_);
    recorder_ = std::make_shared<SignalsRecorder>(writer_, geometry, std::move(frame), env);
    return *recorder_;
  }

  // Runs `job` on the recorder's event queue, where keys, scrolls and flushes belong.
  void onEvents(const std::function<void()>& job) { recorder_->eventQueue().sync(job); }
  void onAX(const std::function<void()>& job) { recorder_->axQueue().sync(job); }
  // Waits for the work queued so far on the recorder's queues.
  void drain() {
    recorder_->eventQueue().sync([] {});
    recorder_->ocrQueue().sync([] {});
    recorder_->axQueue().sync([] {});
  }
  platform::InputEvent input(platform::InputEvent::Kind kind, double tMs) const {
    platform::InputEvent e;
    e.kind = kind;
    e.hostTimeNs = kStartNs + static_cast<int64_t>(tMs * 1e6);
    return e;
  }
  void setTakeTime(double tMs) { clock_.set(kStartNs + static_cast<int64_t>(tMs * 1e6)); }

  // Stops the recorder and returns the lines of the file.
  std::vector<nlohmann::json> stopAndRead() {
    drain();
    stopCount_ = recorder_->stopAndWait();
    return read();
  }
  std::vector<nlohmann::json> read() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  static std::vector<nlohmann::json> ofKind(const std::vector<nlohmann::json>& lines, const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (const auto& line : lines)
      if (line["kind"] == kind) found.push_back(line);
    return found;
  }

  platform::ManualClock clock_;
  FakeAccessibility accessibility_;
  FakeWorkspace workspace_;
  std::shared_ptr<platform::FakeInputMonitor> events_ = std::make_shared<platform::FakeInputMonitor>();
  FakeRecognizer recognizer_;
  std::filesystem::path path_;
  std::shared_ptr<SignalWriter> writer_;
  std::shared_ptr<SignalsRecorder> recorder_;
  int stopCount_ = -1;
  // Long enough by default for the lookups and recognitions the tests ask for just before a stop.
  std::chrono::milliseconds stopGrace_ = std::chrono::minutes(1);
};

}  // namespace recorder::testing
