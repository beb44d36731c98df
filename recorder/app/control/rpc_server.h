// RPCServer: the line protocol the editor speaks with the recorder over standard input and
// output. Commands come in as one JSON object per line ("ping", "pong", "list-sources", "start",
// "stop"); events go out the same way ("ready", "pong", "sources", "started", "finalized",
// "transcribed", "error"), and "start" and "stop" go through the recorder's commands. A "start"
// while a take rolls or is being saved, or whose "source" id is no display id, is refused with an
// "error". A thread named "reelhouse.rpc.stdin" reads the lines and hands each to
// the main loop in order; commands, the controller's events and the end of input run there, and
// the "sources" event is made on the system-query queue (the display and device servers may wait).
//
// At the end of input (or a request to quit) a rolling take is stopped and the process ends once
// it is saved (status 0) or has failed (the error event, then status 1); a take already being
// saved is waited for the same way; otherwise the process ends at once with status 0.
//
//   recorder::RPCServer rpc(controller, {.devices = &devices, .exit = [](int status) { ...end the process... },
//                                        .displays = listDisplays});
//   rpc.start();
//
// Threading: made, started and destroyed on the main loop; emit may be called from any thread.
// A closed standard output (EPIPE) ends the output, not the process.
// Errors: bad input never stops the reader: each bad line gets exactly one "error" event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/display_info.h"
#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/observable.h"
#include "recorder/core/controller/recorder_commands.h"

namespace recorder {

class CaptureSystem;
class RecorderController;

class RPCServer {
 public:
  struct Options {
    int input = 0;                           // standard input
    int output = 1;                          // standard output
    std::shared_ptr<CaptureSystem> devices;  // the cameras and microphones listed; set by the maker
    // Ends the process with a status.
    std::function<void(int status)> exit;
    // The displays "sources" lists, main display first; none: no display is listed.
    std::function<std::vector<platform::DisplayInfo>()> displays;
  };

  RPCServer(RecorderController& controller, Options options);
  ~RPCServer();
  RPCServer(const RPCServer&) = delete;
  RPCServer& operator=(const RPCServer&) = delete;

  // Writes "ready", then starts reading.
  void start();
  // Runs one command line (already trimmed).
  void handle(const std::string& line);
  // Writes one event line; nothing when it cannot be encoded or the output is closed.
  void emit(const nlohmann::ordered_json& event);
  // The end of input, or a quit: no further line is read, and the process ends once the take is
  // saved.
  void shutdown();
  // The "sources" event, listing `devices`.
  static nlohmann::ordered_json sources(CaptureSystem& devices,
                                        const std::function<std::vector<platform::DisplayInfo>()>& listDisplays);

 private:
  void error(const nlohmann::ordered_json& command, const std::string& message);
  void readLines();
  // Wakes the reader thread if it still waits for input and joins it.
  void stopReading();

  RecorderController& controller_;
  Options options_;
  RecorderCommands commands_;
  std::mutex writeLock_;
  bool outputClosed_ = false;  // guarded by writeLock_
  bool pendingStop_ = false;
  // Listening to the controller's events, until the end of input; then the wait for the take's save.
  std::vector<platform::Subscription> listening_, quitWatch_;
  int stopFd_ = -1;  // wakes the reader when the server goes or the process quits
  std::thread reader_;
  // Lines read, answers and the "sources" event reach the server on the main loop while it exists.
  platform::Lifetime life_;
};

// Ends the process once no take is rolling or being saved: a rolling take is stopped, and the
// controller's save is waited for — `exit(0)` when it is saved, `onFailure(message)` then
// `exit(1)` when it fails. Idle, warming or ready: the warm-up is dismissed and `exit(0)` runs at
// once. The caller keeps what is returned (the wait) until the process ends.
[[nodiscard]] std::vector<platform::Subscription> quitAfterTake(
    RecorderController& controller, std::function<void(int status)> exit,
    std::function<void(const std::string& message)> onFailure = {});

}  // namespace recorder
