// AppDelegate: starts the recorder once the program has chosen to run it. It logs the launch
// line, creates the one RecorderController and starts one run mode:
//   control-only ("--control-only"): the local control API only, with the movie named by
//     ORVANTA_FAKE_CAMERA (when set) played as camera and microphone;
//   line protocol ("--rpc"): the editor drives the recorder over standard input and output;
//   menu bar (default): the control API (the island, status menu and hotkey are not built yet).
// A request to quit (SIGTERM, SIGINT, SIGHUP) stops and saves a rolling take first in every
// mode; the process then ends with status 0, or 1 when the save failed.
//
// Threading: the main loop.
#pragma once

#include <memory>
#include <optional>

#include "platform/core/process.h"
#include "recorder/capture/movie_capture_system.h"
#include "recorder/shell/brand.h"

namespace recorder {

class RecorderController;
class ControlServer;
class RPCServer;

class AppDelegate {
 public:
  AppDelegate(bool rpcMode, Brand brand);
  ~AppDelegate();

  void applicationDidFinishLaunching();
  // A termination signal arrived.
  void quitRequested(int signo);
  // Ends the process with `status` once the trace log is written.
  [[noreturn]] static void exit(int status);

  static std::string launchLine(const Brand& brand);

 private:
  void startControl();

  const bool rpcMode_;
  Brand brand_;
  std::optional<MovieCaptureSystem> movieSystem_;  // ORVANTA_FAKE_CAMERA in control-only mode; outlives the controller
  std::unique_ptr<RecorderController> controller_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<RPCServer> rpc_;
  std::optional<platform::TerminationSignals> signals_;
  bool quitting_ = false;
};

}  // namespace recorder
