#include "platform/core/concurrency/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>

namespace platform {

namespace {
std::atomic<MainLoop*> gCurrent{nullptr};
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

bool laterThan(const auto& a, const auto& b) { return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.seq > b.seq; }
}  // namespace

MainLoop::MainLoop(const Clock& clock)
    : clock_(clock), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), owner_(std::this_thread::get_id()) {
  previous_ = gCurrent.exchange(this);
}

MainLoop::~MainLoop() {
  MainLoop* self = this;
  gCurrent.compare_exchange_strong(self, previous_);
  // A thread that posted work may still be waking the loop; submitters wake under the lock.
  std::lock_guard lock(mutex_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

MainLoop* MainLoop::current() { return gCurrent.load(); }

// Called with `mutex_` held: once the work it announces is visible, the loop may run it and be
// destroyed, so the write must be over before the lock lets the loop take the work.
void MainLoop::wake() {
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can fail here.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void MainLoop::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
    wake();
  }
}

void MainLoop::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    delayed_.push_back({clock_.nowNanoseconds() + delay.count(), seq_++, std::move(work)});
    std::push_heap(delayed_.begin(), delayed_.end(), [](auto& a, auto& b) { return laterThan(a, b); });
    wake();
  }
}

bool MainLoop::isCurrent() const { return std::this_thread::get_id() == owner_; }

FdWatch MainLoop::watch(int fd, unsigned events, std::function<void(unsigned)> onEvent) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    watches_.push_back(std::make_shared<Watch>(Watch{fd, events, std::move(onEvent), cancelled}));
    wake();
  }
  return FdWatch(cancelled);
}

void MainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    wake();
  }
}

bool MainLoop::turn(int64_t maxWaitNs) {
  std::vector<std::function<void()>> batch;
  std::vector<std::shared_ptr<Watch>> watches;
  int64_t waitNs = maxWaitNs;
  {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_.nowNanoseconds();
    auto cmp = [](auto& a, auto& b) { return laterThan(a, b); };
    while (!delayed_.empty() && delayed_.front().dueNs <= now) {
      std::pop_heap(delayed_.begin(), delayed_.end(), cmp);
      ready_.push_back(std::move(delayed_.back().work));
      delayed_.pop_back();
    }
    batch.swap(ready_);
    std::erase_if(watches_, [](const auto& w) { return w->cancelled->load(); });
    watches = watches_;
    if (!batch.empty() || quitting_) waitNs = 0;
    if (!delayed_.empty()) waitNs = std::min(waitNs, std::max<int64_t>(0, delayed_.front().dueNs - now));
  }
  for (auto& work : batch) work();
  // Work just run may have posted more: look at the descriptors without waiting then.
  if (!batch.empty()) waitNs = 0;

  std::vector<pollfd> fds;
  fds.push_back({wakeFd_, POLLIN, 0});
  for (auto& w : watches) {
    short ev = 0;
    if (w->events & Readable) ev |= POLLIN;
    if (w->events & Writable) ev |= POLLOUT;
    fds.push_back({w->fd, ev, 0});
  }
  PollSource* source = pollSource_;
  std::vector<PollSource::Descriptor> sourceFds;
  if (source) {
    const int64_t sourceWait = source->prepare(sourceFds);
    if (sourceWait >= 0) waitNs = std::min(waitNs, sourceWait);
    for (auto& d : sourceFds) fds.push_back({d.fd, d.events, 0});
  }
  int timeoutMs =
      waitNs == kForever ? -1 : static_cast<int>(std::min<int64_t>((waitNs + 999'999) / 1'000'000, INT_MAX));
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  bool fired = false;
  if (n > 0) {
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
    for (size_t i = 1; i <= watches.size(); ++i) {
      short re = fds[i].revents;
      if (!re) continue;
      auto& w = watches[i - 1];
      if (w->cancelled->load()) continue;
      unsigned events = 0;
      if (re & POLLIN) events |= Readable;
      if (re & POLLOUT) events |= Writable;
      if (re & (POLLHUP | POLLERR | POLLNVAL)) events |= Hangup;
      w->onEvent(events);
      fired = true;
    }
  }
  if (source) {
    for (size_t i = 0; i < sourceFds.size(); ++i)
      sourceFds[i].revents = n > 0 ? fds[1 + watches.size() + i].revents : 0;
    source->dispatch(sourceFds);
  }
  return !batch.empty() || fired;
}

void MainLoop::setPollSource(PollSource* source) { pollSource_ = source; }

void MainLoop::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quitting_) {
        quitting_ = false;
        return;
      }
    }
    turn(kForever);
  }
}

bool MainLoop::runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) {
  const int64_t deadline = MonotonicClock::shared().nowNanoseconds() + timeout.count();
  for (;;) {
    if (condition()) return true;
    int64_t left = deadline - MonotonicClock::shared().nowNanoseconds();
    {
      std::lock_guard lock(mutex_);
      if (quitting_) {
        quitting_ = false;
        return condition();
      }
    }
    if (left <= 0) return false;
    // Short waits keep the condition fresh when it is changed by another thread.
    turn(std::min<int64_t>(left, 10'000'000));
  }
}

void MainLoop::runUntilIdle() {
  while (turn(0)) {
  }
}

}  // namespace platform
