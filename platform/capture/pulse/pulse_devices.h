// The sound server's capture sources as this program sees them: every source with its name,
// description, channel count, rate, reported latency and the device properties the capture report
// needs, plus the server's default source and the default sink's monitor.
//
//   auto snapshot = platform::PulseDevices::query();   // throws when no server answers
//   for (auto& source : snapshot.sources) ...
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PulseSource {
  std::string name;         // the server's source name: stable across restarts, used as the id
  std::string description;  // the human-readable name
  int channels = 0;
  int sampleRate = 0;
  double latencySeconds = 0;  // the latency the source reports now
  bool isMonitor = false;     // the monitor of a sink (what the sink plays), not a microphone
  // Device properties, empty when the server does not know them.
  std::string bus;  // "usb", "pci", "bluetooth", …
  std::string vendor;
  std::string product;
  std::string formFactor;  // "internal", "webcam", "headset", …
};

struct PulseDeviceSnapshot {
  std::vector<PulseSource> sources;    // in the server's order
  std::string defaultSourceName;       // empty when the server has none
  std::string defaultSinkMonitorName;  // the default sink's monitor source; empty when none
  const PulseSource* find(const std::string& name) const;
};

// Threading: any thread; each query opens its own short connection.
class PulseDevices {
 public:
  // Throws platform::Error(PulseAudioCode::…) when the server cannot be reached within `timeout`.
  static PulseDeviceSnapshot query(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
};

// Whether the sound server answers this program: it does, it refuses the connection (access
// denied), or none answers within `timeout`. Threading: any thread; blocks for at most `timeout`.
enum class PulseServerAnswer { answers, refused, absent };
PulseServerAnswer pulseServerAnswer(std::chrono::milliseconds timeout);

// Tells its owner when the sound server's sources or defaults change (a microphone plugged in or
// out, another default chosen). Threading: `onChange` runs on the connection's own thread; it
// stops before the destructor returns. Throws platform::Error(PulseAudioCode::…) when the server
// cannot be reached.
class PulseDeviceWatch {
 public:
  explicit PulseDeviceWatch(std::function<void()> onChange);
  ~PulseDeviceWatch();
  PulseDeviceWatch(const PulseDeviceWatch&) = delete;
  PulseDeviceWatch& operator=(const PulseDeviceWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
