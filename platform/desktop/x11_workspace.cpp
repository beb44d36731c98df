// The workspace on X11: the front application is the owner of the EWMH active window; an
// observation runs a thread with its own X connection that waits for `_NET_ACTIVE_WINDOW` to
// change and reports each change of owner.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/core/concurrency/background_work.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/workspace.h"

namespace platform {
namespace {

bool sameApplication(const RunningApplication& a, const RunningApplication& b) {
  return a.processIdentifier == b.processIdentifier && a.bundleIdentifier == b.bundleIdentifier;
}

class X11ActivationObservation final : public ActivationObservation {
 public:
  X11ActivationObservation(std::unique_ptr<X11Connection> connection,
                           std::function<void(const RunningApplication&)> onActivate)
      : wake_(std::make_shared<WakeFd>()) {
    // The thread owns all it uses, so it may outlive this object when the observation is
    // destroyed from its own callback.
    thread_ = std::thread([wake = wake_, connection = std::move(connection), onActivate = std::move(onActivate)] {
      x11_desktop::watchActiveWindow(*connection);
      std::optional<RunningApplication> front;
      if (auto window = x11_desktop::activeWindow(*connection))
        front = x11_desktop::applicationOf(*connection, *window);
      while (x11_desktop::waitForActiveWindowChange(*connection, wake->fd)) {
        auto window = x11_desktop::activeWindow(*connection);
        if (!window) continue;  // no window in front: the previous application stays the front one
        RunningApplication app = x11_desktop::applicationOf(*connection, *window);
        if (front && sameApplication(*front, app)) continue;
        front = app;
        if (wake->stopped.load()) break;
        onActivate(app);
      }
    });
  }

  ~X11ActivationObservation() override {
    wake_->stopped.store(true);
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_->fd, &one, sizeof one);
    if (thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
      return;
    }
    // Destroyed from its own callback: the thread ends as that returns, and is joined as
    // background work.
    BackgroundWork::shared().run("x11-activation",
                                 [thread = std::make_shared<std::thread>(std::move(thread_))] { thread->join(); });
  }

 private:
  struct WakeFd {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stopped{false};
    ~WakeFd() { ::close(fd); }
  };
  std::shared_ptr<WakeFd> wake_;
  std::thread thread_;
};

class X11Workspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    auto connection = X11Connection::connect();
    if (!connection) return std::nullopt;
    auto window = x11_desktop::activeWindow(*connection);
    if (!window) return std::nullopt;
    return x11_desktop::applicationOf(*connection, *window);
  }

  std::unique_ptr<ActivationObservation> observeActivations(
      std::function<void(const RunningApplication&)> onActivate) override {
    auto connection = X11Connection::connect();
    if (!connection) return nullptr;
    return std::make_unique<X11ActivationObservation>(std::move(connection), std::move(onActivate));
  }
};

}  // namespace

Workspace& Workspace::shared() {
  static X11Workspace workspace;
  return workspace;
}

}  // namespace platform
