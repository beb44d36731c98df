// Test helpers for desktop tests run under tests/support/session.sh --wm --atspi: a Swing window
// (tests/support/AccessibleWindow.java) whose accessibility tree is exposed over AT-SPI through the
// Java ATK bridge.
#pragma once

#include "tests/support/wait.h"

namespace testing_support {

// Compiles and starts the accessible window: a frame "Signals Test" with a text field holding
// "typed secret", a button "Save" filling the middle and a focused password field named "Password".
// Returns its process id (end it with kill), or 0 when Java is missing or fails.
int startAccessibleWindow();

}  // namespace testing_support
