// Test helpers for desktop tests run under tests/support/session.sh --wm --atspi: waiting for a
// condition, and a Swing window (tests/support/AccessibleWindow.java) whose accessibility tree is
// exposed over AT-SPI through the Java ATK bridge.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `ready` every 50 ms for at most `seconds`; returns its last answer.
template <typename Ready>
bool waitUntil(Ready ready, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

// Compiles and starts the accessible window: a frame "Signals Test" with a text field holding
// "typed secret", a button "Save" filling the middle and a focused password field named "Password".
// Returns its process id (end it with kill), or 0 when Java is missing or fails.
int startAccessibleWindow();

}  // namespace testing_support
