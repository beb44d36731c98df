#include "platform/core/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <future>

namespace platform {

namespace {
thread_local SerialQueue* tCurrentQueue = nullptr;

bool laterThan(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}
}  // namespace

SerialQueue::SerialQueue(std::string label, QualityOfService qos) : label_(std::move(label)), qos_(qos) {
  thread_ = std::thread([this] { run(); });
  // Linux thread names hold at most 15 characters.
  pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // destroyed from one of its own tasks: let the thread end by itself
  } else {
    thread_.join();
  }
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    delayed_.push_back({std::chrono::steady_clock::now() + delay, seq_++, std::move(task)});
    std::push_heap(delayed_.begin(), delayed_.end(), [](auto& a, auto& b) { return laterThan(a, b); });
  }
  wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
  assert(!isCurrent() && "SerialQueue::sync called on its own queue");
  std::promise<void> done;
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

SerialQueue* SerialQueue::current() { return tCurrentQueue; }

void SerialQueue::run() {
  tCurrentQueue = this;
  auto cmp = [](auto& a, auto& b) { return laterThan(a, b); };
  std::unique_lock lock(mutex_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    while (!delayed_.empty() && delayed_.front().due <= now) {
      std::pop_heap(delayed_.begin(), delayed_.end(), cmp);
      ready_.push_back(std::move(delayed_.back().task));
      delayed_.pop_back();
    }
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (delayed_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, delayed_.front().due);
    }
  }
  tCurrentQueue = nullptr;
}

}  // namespace platform
