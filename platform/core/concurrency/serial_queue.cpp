#include "platform/core/concurrency/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace platform {

namespace {
thread_local SerialQueue* tCurrentQueue = nullptr;

bool laterThan(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
}  // namespace

struct SerialQueue::State {
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    uint64_t seq;
    Task task;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> ready;
  std::vector<Delayed> delayed;  // a min-heap on (due, seq)
  uint64_t seq = 0;
  bool stopping = false;
  bool abandoned = false;  // destroyed by one of its own tasks
};

SerialQueue::SerialQueue(std::string label, QualityOfService qos)
    : label_(std::move(label)), qos_(qos), state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, self = this] { run(state, self); });
  // Linux thread names hold at most 15 characters.
  pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Destroyed from one of its own tasks (or by the release of one's captures): the thread ends
    // by itself once that task returns; it keeps the state alive and touches nothing of the
    // queue. The tasks still waiting are dropped, not run: they were made for an owner that is
    // going away with the queue.
    {
      std::lock_guard lock(state_->mutex);
      state_->abandoned = true;
    }
    thread_.detach();
  } else {
    thread_.join();
  }
}

// Both submitters wake the thread while they hold the lock: once it is released, the task may run
// and destroy the queue, so nothing of the queue may be touched after that.
void SerialQueue::async(Task task) {
  std::lock_guard lock(state_->mutex);
  state_->ready.push_back(std::move(task));
  state_->wake.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->delayed.push_back({std::chrono::steady_clock::now() + delay, state_->seq++, std::move(task)});
    std::push_heap(state_->delayed.begin(), state_->delayed.end(), [](auto& a, auto& b) { return laterThan(a, b); });
    state_->wake.notify_one();
  }
}

void SerialQueue::sync(const Task& task) {
  requireThreading(!isCurrent(), "SerialQueue::sync called on its own queue");
  std::promise<void> done;
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

SerialQueue* SerialQueue::current() { return tCurrentQueue; }

void SerialQueue::run(const std::shared_ptr<State>& state, SerialQueue* self) {
  tCurrentQueue = self;
  auto cmp = [](auto& a, auto& b) { return laterThan(a, b); };
  std::unique_lock lock(state->mutex);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    while (!state->delayed.empty() && state->delayed.front().due <= now) {
      std::pop_heap(state->delayed.begin(), state->delayed.end(), cmp);
      state->ready.push_back(std::move(state->delayed.back().task));
      state->delayed.pop_back();
    }
    if (!state->ready.empty()) {
      Task task = std::move(state->ready.front());
      state->ready.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
      if (state->abandoned) break;
      continue;
    }
    if (state->stopping) break;
    if (state->delayed.empty()) {
      state->wake.wait(lock);
    } else {
      // A copy: asyncAfter may grow the vector while this thread waits without the lock.
      const auto due = state->delayed.front().due;
      state->wake.wait_until(lock, due);
    }
  }
  tCurrentQueue = nullptr;
  if (state->abandoned) {
    // Dropped outside the lock: their captures may post to other queues as they go.
    auto ready = std::move(state->ready);
    auto delayed = std::move(state->delayed);
    lock.unlock();
  }
}

}  // namespace platform
