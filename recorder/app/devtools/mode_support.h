// What the developer modes share: wall-clock milliseconds and running a task to its end on the
// mode's own main loop (the modes are synchronous; the subsystems they drive are not).
//
// Threading: the mode's thread, which runs `loop`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task.h"

namespace recorder::devtools {

// Whole milliseconds since `start`, truncated.
inline int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Runs `task` on `loop` (served on this thread) until it has finished, and gives its value.
template <typename T>
T await(platform::MainLoop& loop, platform::Task<T> task) {
  std::optional<T> result;
  auto run = [](platform::Task<T> t, std::optional<T>& r) -> platform::Task<> { r = co_await std::move(t); };
  platform::spawn(loop, run(std::move(task), result));
  loop.runUntil([&] { return result.has_value(); }, std::chrono::hours(24));
  return std::move(*result);
}

inline void await(platform::MainLoop& loop, platform::Task<> task) {
  bool done = false;
  auto run = [](platform::Task<> t, bool& d) -> platform::Task<> {
    co_await std::move(t);
    d = true;
  };
  platform::spawn(loop, run(std::move(task), done));
  loop.runUntil([&] { return done; }, std::chrono::hours(24));
}

}  // namespace recorder::devtools
