// The control API on the controller's test fixture: fake devices, a fixed screen and
// accessibility answer, an aligner that finds no transcript, and the fixture's clocks.
#pragma once

#include "recorder/app/control/control_server.h"
#include "recorder/core/controller/testing/controller_fixture.h"

namespace recorder::testing {

inline ControlServer::Environment fakeEnvironment(ControllerFixture& f) {
  ControlServer::Environment e;
  e.screenProbed = [] { return false; };  // the system's answer alone grants capture
  e.screenPreflight = [] { return true; };
  e.accessibility = [] { return false; };
  e.devices = f.devices;
  e.align = [](std::string) -> platform::Task<std::string> { co_return "no transcript"; };
  e.loop = &f.loop;
  e.analytics = f.analytics;
  e.wallNow = [&f] {
    return f.wallStart + std::chrono::nanoseconds(f.clock.nowNanoseconds() - ControllerFixture::kClockStart);
  };
  return e;
}

// After a cancel: waits until the discarded take's files are gone, so that its clean-up (on the
// stop queue, then the main loop) is over before the fixture goes.
inline bool waitForDiscard(ControllerFixture& f) {
  return f.until([&] {
    for (const auto& name : f.files())
      if (name.rfind(".take-", 0) == 0) return false;
    return true;
  });
}

}  // namespace recorder::testing
