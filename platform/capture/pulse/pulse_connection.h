// PulseConnection: one connection to the PulseAudio server on a threaded main loop, shared by the
// device queries and the capture streams of this folder. Private to platform/capture/pulse.
//
// Threading: construct and destroy on any thread except the connection's own loop thread.
// `Lock` must be held around every libpulse call; the libpulse callbacks run on the loop thread
// with the lock held.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/capture/pulse/pulse_devices.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace platform {

class PulseConnection {
 public:
  // Connects without spawning a server. Throws platform::Error(PulseAudioCode::…) when no server
  // answers within `timeout`.
  PulseConnection(const std::string& clientName, std::chrono::milliseconds timeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }

  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  // With the lock held: waits until `done()` holds, the context fails or `timeout` passes.
  // Returns whether `done()` held.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // With the lock held: waits for `operation` to finish (and unreferences it). False on time-out
  // or a failed context.
  bool await(pa_operation* operation, std::chrono::milliseconds timeout);
  // Wakes every waiter; callable from loop callbacks.
  void signal();
  bool contextGood() const;
  // The server's last error as text.
  std::string lastError() const;
  // An Error(PulseAudioCode{server error code}, what + ": " + server error text).
  [[noreturn]] void fail(const std::string& what) const;

 private:
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

// With the lock held: the server's sources and defaults. Throws platform::Error(PulseAudioCode::…).
PulseDeviceSnapshot readDevices(PulseConnection& connection, std::chrono::milliseconds timeout);

}  // namespace platform
