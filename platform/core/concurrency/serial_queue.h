// SerialQueue: a named thread with a FIFO of tasks, the stand-in for a serial dispatch queue.
// Tasks run one at a time in the order they were submitted; delayed tasks and timers run when
// their time on the monotonic clock has come.
//
// Threading: every method may be called from any thread. `sync` must never be called from the
// queue's own thread (it would wait for itself); that is a programming error that stops the program.
// Destroying the queue runs the tasks already due, drops delayed ones and joins the thread;
// destroyed by one of its own tasks, it drops every task still waiting and its thread ends as
// soon as that task returns.
//
//   platform::SerialQueue queue("reelhouse.cursor");
//   queue.async([] { ... });
//   auto timer = queue.scheduleTimer(std::chrono::milliseconds(250), [] { ... });
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/concurrency/executor.h"

namespace platform {

enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

class SerialQueue : public Executor {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(std::string label, QualityOfService qos = QualityOfService::Default);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  QualityOfService qos() const { return qos_; }

  void async(Task task) override;
  void asyncAfter(std::chrono::nanoseconds delay, Task task) override;
  // Runs `task` on the queue and waits for it. Never call it on the queue itself.
  void sync(const Task& task);
  // True when called from a task running on this queue.
  bool isCurrent() const override;
  // The queue whose task is running on the calling thread, or null.
  static SerialQueue* current();

 private:
  // Shared with the queue's thread, which may outlive the queue by a moment when the queue is
  // destroyed from one of its own tasks.
  struct State;
  static void run(const std::shared_ptr<State>& state, SerialQueue* self);

  std::string label_;
  QualityOfService qos_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform
