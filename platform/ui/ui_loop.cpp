#include "platform/ui/ui_loop.h"

#include <glib.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <vector>

#include "platform/core/concurrency/main_loop.h"
#include "platform/ui/overlay_window.h"

namespace platform::ui {

namespace {

// Qt's dispatcher on Linux is GLib's default context: prepare, query, poll (by the MainLoop),
// check and dispatch, the same steps g_main_context_iteration takes.
class GlibBridge final : public UiLoop, public PollSource {
 public:
  explicit GlibBridge(MainLoop& loop) : loop_(loop), context_(g_main_context_default()) {
    g_main_context_acquire(context_);
    loop_.setPollSource(this);
  }
  ~GlibBridge() override {
    loop_.setPollSource(nullptr);
    g_main_context_release(context_);
  }

  int64_t prepare(std::vector<Descriptor>& descriptors) override {
    g_main_context_prepare(context_, &priority_);
    gint timeoutMs = -1;
    int n;
    while ((n = g_main_context_query(context_, priority_, &timeoutMs, polled_.data(), int(polled_.size()))) >
           int(polled_.size()))
      polled_.resize(size_t(n));
    count_ = size_t(n);
    for (size_t i = 0; i < count_; ++i)
      descriptors.push_back({polled_[i].fd, static_cast<short>(polled_[i].events), 0});
    return timeoutMs < 0 ? -1 : int64_t(timeoutMs) * 1'000'000;
  }

  void dispatch(std::span<Descriptor> descriptors) override {
    for (size_t i = 0; i < count_ && i < descriptors.size(); ++i)
      polled_[i].revents = static_cast<gushort>(descriptors[i].revents);
    if (g_main_context_check(context_, priority_, polled_.data(), int(count_))) g_main_context_dispatch(context_);
    // Objects released with deleteLater go now: no nested toolkit loop is running to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  MainLoop& loop_;
  GMainContext* context_;
  std::vector<GPollFD> polled_ = std::vector<GPollFD>(16);
  size_t count_ = 0;
  gint priority_ = 0;
};

}  // namespace

std::unique_ptr<UiLoop> UiLoop::attach(MainLoop& loop) {
  if (!UiApplication::ensure()) return nullptr;
  auto* dispatcher = QCoreApplication::eventDispatcher();
  if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return nullptr;
  return std::make_unique<GlibBridge>(loop);
}

}  // namespace platform::ui
