// Waiting in tests: poll a condition until it holds or a time-out passes (never a fixed sleep for a
// result).
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `ready` every 10 ms for at most `seconds`; returns its last answer.
template <typename Ready>
bool waitUntil(Ready ready, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

}  // namespace testing_support
