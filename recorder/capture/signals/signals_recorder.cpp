#include "recorder/capture/signals/signals_recorder.h"

#include <cmath>
#include <future>
#include <thread>

#include "recorder/capture/signals/ax.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;

constexpr double kTypingGapMs = 1500;
constexpr double kScrollGapMs = 600;
constexpr double kOCRSpacingMs = 800;
constexpr double kMessagingTimeoutSeconds = 0.25;
constexpr size_t kDialogWindows = 12;
constexpr size_t kDialogChildren = 40;
constexpr size_t kDialogTextLimit = 300;

std::string bundleIdOf(const platform::RunningApplication& app) {
  return app.bundleIdentifier ? *app.bundleIdentifier : "pid." + std::to_string(app.processIdentifier);
}

// Waits until the work queued on `queue` so far has run, or until `deadline`.
void awaitQueued(platform::SerialQueue& queue, std::chrono::steady_clock::time_point deadline) {
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> ran = reached->get_future();
  queue.async([reached] { reached->set_value(); });
  ran.wait_until(deadline);
}

}  // namespace

SignalsRecorder::SignalsRecorder(std::shared_ptr<SignalWriter> writer, CaptureGeometry geometry, FrameSource frame,
                                 Environment environment)
    : writer_(std::move(writer)),
      geometry_(geometry),
      frame_(std::move(frame)),
      env_(std::move(environment)),
      axQueue_(std::make_unique<platform::SerialQueue>("orvanta.signals.ax", platform::QualityOfService::Utility)),
      eventQueue_(
          std::make_unique<platform::SerialQueue>("orvanta.signals.events", platform::QualityOfService::UserInitiated)),
      ocrQueue_(std::make_unique<platform::SerialQueue>("orvanta.signals.ocr", platform::QualityOfService::Utility)) {}

SignalsRecorder::~SignalsRecorder() {
  pollTimer_.cancel();
  burstTimer_.cancel();
  activationObserver_.reset();
  if (monitor_) monitor_->stop();
  // The queues end before the state their jobs use (a queue destroyed by one of its own jobs
  // lets that job finish first).
  axQueue_.reset();
  eventQueue_.reset();
  ocrQueue_.reset();
}

double SignalsRecorder::nowMs() const { return static_cast<double>(env_.clock->nowNanoseconds()) / 1e6; }

double SignalsRecorder::takeTime(double hostMs) const { return std::max(0.0, hostMs - startMs_); }

void SignalsRecorder::enqueue(platform::SerialQueue& queue, std::function<void(SignalsRecorder&)> job,
                              std::chrono::nanoseconds delay) {
  auto run = [weak = weak_from_this(), stopped = stopped_, job = std::move(job)] {
    if (*stopped) return;
    if (auto self = weak.lock()) job(*self);
  };
  if (delay > std::chrono::nanoseconds::zero()) {
    queue.asyncAfter(delay, std::move(run));
  } else {
    queue.async(std::move(run));
  }
}

void SignalsRecorder::start(platform::MediaTime at) {
  startMs_ = at.seconds() * 1000;
  // Reading other applications needs accessibility switched on for the session; it is switched
  // on while the take records and back off afterwards.
  if (!env_.accessibility->isEnabled()) {
    env_.accessibility->setEnabled(true);
    switchedAccessibilityOn_ = env_.accessibility->isEnabled();
  }
  axTrusted_ = env_.accessibility->isProcessTrusted();
  if (!axTrusted_) {
    trace("Signals: Accessibility not trusted; AX signals (window, url, focus, dialog, click targets, typing) skipped");
  }
  if (auto front = env_.workspace->frontmostApplication()) activated(*front, 0);

  activationObserver_ =
      env_.workspace->observeActivations([weak = weak_from_this()](const platform::RunningApplication& app) {
        if (auto self = weak.lock()) self->activated(app, self->takeTime(self->nowMs()));
      });

  monitor_ = env_.events;
  monitor_->setLostHandler([](const std::string& reason) {
    trace("Signals: input events stopped (" + reason + "); clicks, typing and scrolls after this are not recorded");
  });
  if (!monitor_->start(*eventQueue_, [weak = weak_from_this()](const platform::InputEvent& event) {
        if (auto self = weak.lock()) self->event(event);
      })) {
    trace("Signals: input events unavailable; clicks, typing and scrolls skipped");
  }

  if (frame_) {
    enqueue(*ocrQueue_, [](SignalsRecorder& self) {
      auto white = platform::PixelBuffer::make(platform::PixelFormat::BGRA, 64, 32);
      std::fill(white->data(), white->data() + white->stride() * white->height(), uint8_t{0xff});
      recognize(*white, {64, 32}, {32, 16}, *self.env_.recognizer, &self.recognitionCancelled_);
    });
  }

  enqueue(
      *axQueue_, [](SignalsRecorder& self) { self.poll(); }, 50ms);
  pollTimer_ = axQueue_->scheduleTimer(500ms, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->poll();
  });
  burstTimer_ = eventQueue_->scheduleTimer(250ms, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushBursts(self->nowMs() - self->startMs_, false);
  });
}

platform::TaskHandle<int> SignalsRecorder::stop() {
  if (stopping_) return *stopping_;
  const auto graceEnd = std::chrono::steady_clock::now() + env_.stopGrace;
  activationObserver_.reset();
  pollTimer_.cancel();
  burstTimer_.cancel();
  // Queued behind the input events handed over so far, which therefore run first. The wind-down
  // holds the recorder: the file is closed even when the owner lets go at once.
  stopping_ =
      platform::callOn(*eventQueue_, [self = shared_from_this(), graceEnd] { return self->windDown(graceEnd); });
  return *stopping_;
}

int SignalsRecorder::stopAndWait() {
  stop();
  // The wind-down was queued on eventQueue before this wait.
  eventQueue_->sync([] {});
  return stoppedCount_.value_or(0);
}

int SignalsRecorder::windDown(std::chrono::steady_clock::time_point graceEnd) {
  // The monitor's reader only posts to this queue, never waits for it: stopping it here is safe
  // while the owner waits for the queue in stopAndWait.
  if (monitor_) monitor_->stop();
  // The lookups and recognitions asked for so far write their signals if they end in time. They
  // are waited for here, off the owner's thread: a recognition on a loaded machine may take minutes.
  awaitQueued(*axQueue_, graceEnd);
  awaitQueued(*ocrQueue_, graceEnd);
  flushBursts(0, true);

  std::map<uint64_t, Signal::Click> unresolved;
  bool recognitionDropped = false;
  {
    std::lock_guard lock(lock_);
    *stopped_ = true;
    unresolved.swap(unresolvedClicks_);
    recognitionDropped = ocrBusy_;
  }
  recognitionCancelled_ = true;
  for (auto& [order, click] : unresolved) writer_->write(std::move(click));
  if (!unresolved.empty() || recognitionDropped) {
    std::string what;
    if (!unresolved.empty())
      what = std::to_string(unresolved.size()) + (unresolved.size() == 1 ? " click" : " clicks") +
             " written without a control";
    if (recognitionDropped) what += std::string(what.empty() ? "" : ", ") + "1 text recognition dropped";
    trace("Signals: " + what + ": still running " + std::to_string(env_.stopGrace.count()) + " ms after the stop");
  }

  if (switchedAccessibilityOn_) {
    env_.accessibility->setEnabled(false);
    switchedAccessibilityOn_ = false;
  }
  stoppedCount_ = writer_->close();
  return *stoppedCount_;
}

void SignalsRecorder::activated(const platform::RunningApplication& app, double tMs) {
  std::string bundleId = bundleIdOf(app);
  std::string name = app.localizedName ? *app.localizedName : bundleId;
  {
    std::lock_guard lock(lock_);
    front_ = Front{app.processIdentifier, bundleId, name};
  }
  writer_->write(Signal::App{tMs, bundleId, name});
  enqueue(*axQueue_, [](SignalsRecorder& self) { self.poll(); });
}

void SignalsRecorder::event(const platform::InputEvent& event) {
  double tMs = takeTime(static_cast<double>(event.hostTimeNs) / 1e6);
  switch (event.kind) {
    case platform::InputEvent::Kind::ButtonDown:
      if (event.button == platform::MouseButton::Left) click(event.location, tMs, "left");
      if (event.button == platform::MouseButton::Right) click(event.location, tMs, "right");
      break;
    case platform::InputEvent::Kind::KeyDown:
      // Shortcuts are not typing. Super stands where other systems have Command.
      if (event.modifiers & (platform::kModifierSuper | platform::kModifierControl)) break;
      key(tMs);
      break;
    case platform::InputEvent::Kind::Scroll: scroll(tMs, event.deltaY); break;
    default: break;
  }
}

void SignalsRecorder::key(double tMs) {
  {
    std::lock_guard lock(lock_);
    if (secureFocus_) return;
  }
  if (!typing_) {
    typing_ = TypingBurst{tMs, tMs, 1};
  } else if (tMs - typing_->last <= kTypingGapMs) {
    typing_->chars += 1;
    typing_->last = tMs;
  } else {
    closeTyping();
    typing_ = TypingBurst{tMs, tMs, 1};
  }
}

void SignalsRecorder::scroll(double tMs, double dy) {
  if (!scrolling_) {
    scrolling_ = ScrollBurst{tMs, tMs, dy};
  } else if (tMs - scrolling_->last <= kScrollGapMs) {
    scrolling_->dy += dy;
    scrolling_->last = tMs;
  } else {
    closeScroll();
    scrolling_ = ScrollBurst{tMs, tMs, dy};
  }
}

void SignalsRecorder::closeTyping() {
  if (typing_) writer_->write(Signal::Typing{typing_->start, typing_->last, typing_->chars});
  typing_.reset();
}

void SignalsRecorder::closeScroll() {
  if (scrolling_ && scrolling_->dy != 0)
    writer_->write(Signal::Scroll{scrolling_->start, scrolling_->last, scrolling_->dy});
  scrolling_.reset();
}

void SignalsRecorder::flushBursts(double now, bool force) {
  if (typing_ && (force || now - typing_->last > kTypingGapMs)) closeTyping();
  if (scrolling_ && (force || now - scrolling_->last > kScrollGapMs)) closeScroll();
}

void SignalsRecorder::click(platform::Point global, double tMs, const std::string& button) {
  const platform::Rect& display = geometry_.displayBoundsPx;
  const platform::Rect& source = geometry_.sourceRectPx;
  double px = global.x * geometry_.scale - display.minX() - source.minX();
  double py = global.y * geometry_.scale - display.minY() - source.minY();

  bool inside = px >= 0 && px < source.width && py >= 0 && py < source.height;
  if (inside) {
    bool recognise = false;
    {
      std::lock_guard lock(lock_);
      if (frame_ && !ocrBusy_ && tMs - lastOCRMs_ >= kOCRSpacingMs) {
        ocrBusy_ = true;
        lastOCRMs_ = tMs;
        recognise = true;
      }
    }
    if (recognise) {
      if (auto frame = frame_()) {
        ocr(*frame, {px, py}, tMs);
      } else {
        std::lock_guard lock(lock_);
        ocrBusy_ = false;
      }
    }
  }

  bool trusted = axTrusted_.load();
  uint64_t order = 0;
  {
    std::lock_guard lock(lock_);
    order = clicksSeen_++;
    unresolvedClicks_.emplace(order, Signal::Click{tMs, px, py, button, std::nullopt, std::nullopt});
  }
  enqueue(*axQueue_, [global, order, trusted](SignalsRecorder& self) {
    std::optional<ElementInfo> target;
    if (trusted) target = element(global, *self.env_.accessibility);
    std::lock_guard lock(self.lock_);
    auto unresolved = self.unresolvedClicks_.find(order);
    if (unresolved == self.unresolvedClicks_.end()) return;  // the stop wrote it without its control
    Signal::Click click = std::move(unresolved->second);
    self.unresolvedClicks_.erase(unresolved);
    if (target) {
      click.role = target->role;
      click.label = target->label;
    }
    self.writer_->write(std::move(click));
  });
  enqueue(
      *axQueue_, [](SignalsRecorder& self) { self.poll(); }, 200ms);
}

void SignalsRecorder::ocr(const platform::SampleBuffer& frame, platform::Point capturePoint, double tMs) {
  enqueue(*ocrQueue_, [frame, capturePoint, tMs](SignalsRecorder& self) {
    std::optional<RecognizedNear> result;
    if (const auto& image = frame.imageBuffer()) {
      const platform::Rect& source = self.geometry_.sourceRectPx;
      double fx = image->width() / std::max(source.width, 1.0) * capturePoint.x;
      double fy = image->height() / std::max(source.height, 1.0) * capturePoint.y;
      result = recognize(*image, {double(image->width()), double(image->height())}, {fx, fy}, *self.env_.recognizer,
                         &self.recognitionCancelled_);
    }
    std::lock_guard lock(self.lock_);
    if (*self.stopped_) return;  // the stop counted it as dropped
    if (result) self.writer_->write(Signal::Text{tMs, result->text, result->box});
    self.ocrBusy_ = false;
  });
}

void SignalsRecorder::poll() {
  if (!env_.accessibility->isProcessTrusted()) return;
  axTrusted_ = true;
  std::optional<Front> front;
  {
    std::lock_guard lock(lock_);
    front = front_;
  }
  if (!front) return;
  double tMs = takeTime(nowMs());
  auto app = env_.accessibility->application(front->pid);
  // The secure-field flag follows the control focused now: an application without an accessible
  // element, or without a focused control, has no secure field in front.
  auto secureFocus = [this](bool secure) {
    std::lock_guard lock(lock_);
    secureFocus_ = secure;
  };
  if (!app) {
    secureFocus(false);
    return;
  }
  app->setMessagingTimeout(kMessagingTimeoutSeconds);

  auto window = AX::element(app, "AXFocusedWindow");
  if (window) {
    auto title = AX::string(window, "AXTitle");
    if (title && !title->empty() && title != lastWindowTitle_) {
      lastWindowTitle_ = title;
      writer_->write(Signal::Window{tMs, *title, front->bundleId});
    }
  }

  if (window && browsers().contains(front->bundleId)) {
    if (auto address = browserURL(window)) {
      std::string key = address->url + '\x01' + address->title.value_or("");
      if (key != lastURLKey_) {
        lastURLKey_ = key;
        writer_->write(Signal::Url{tMs, address->url, address->title});
      }
    }
  }

  auto focused = AX::element(app, "AXFocusedUIElement");
  auto role = AX::string(focused, "AXRole");
  if (!focused || !role) secureFocus(false);
  if (focused && role) {
    secureFocus(role == "AXSecureTextField" || AX::string(focused, "AXSubrole") == "AXSecureTextField");
    auto label = AX::label(focused, *role);
    std::string key = std::to_string(front->pid) + "|" + *role + "|" + label.value_or("");
    if (key != lastFocusKey_) {
      lastFocusKey_ = key;
      writer_->write(Signal::Focus{tMs, *role, label, front->bundleId});
    }
  }

  dialogs(app, front->pid, front->bundleId, tMs);
}

void SignalsRecorder::dialogs(const platform::AccessibilityElementRef& app, int32_t pid, const std::string& bundleId,
                              double tMs) {
  if (pid != dialogsPid_) {
    dialogsPid_ = pid;
    dialogsSeen_.clear();
  }
  std::vector<platform::AccessibilityElementRef> candidates;
  auto windows = AX::elements(app, "AXWindows");
  if (windows.size() > kDialogWindows) windows.resize(kDialogWindows);
  for (const auto& window : windows) {
    auto subrole = AX::string(window, "AXSubrole");
    if (subrole == "AXDialog" || subrole == "AXSystemDialog") candidates.push_back(window);
    auto children = AX::elements(window, "AXChildren");
    if (children.size() > kDialogChildren) children.resize(kDialogChildren);
    for (const auto& child : children)
      if (AX::string(child, "AXRole") == "AXSheet") candidates.push_back(child);
  }
  std::set<size_t> seen;
  for (const auto& candidate : candidates) {
    size_t identity = candidate->hash();
    seen.insert(identity);
    if (dialogsSeen_.contains(identity)) continue;
    auto title = AX::string(candidate, "AXTitle");
    if (title && title->empty()) title.reset();
    writer_->write(Signal::Dialog{tMs, title, AX::staticText(candidate, kDialogTextLimit), bundleId});
  }
  dialogsSeen_ = std::move(seen);
}

}  // namespace recorder
