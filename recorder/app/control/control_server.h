// ControlServer: the recorder's local control API. It owns the loopback server, maps each request
// by its exact method and path onto the one RecorderController, and answers with the recorder's
// status object or a small JSON object of its own. Starting and stopping a take wait (up to fixed
// deadlines, for the recorder's changes) until the recorder has got where the caller asked, so
// one call returns with the outcome.
//
//   recorder::ControlServer control(controller, brand.port, composition::controlEnvironment());
//   control.start();
//
//   GET  /status                    the status object
//   POST /record?camera=1&mic=1&system=0   start a take (waits until it rolls, at most 12 s)
//   POST /stop                      stop and save (waits for the save, at most 15 s)
//   POST /pause, /resume, /show, /cancel, /dismiss
//   POST /studio?headless=1&aspect=portrait   studio mode without a window
//   POST /studio                    the studio window (409 while a screen take records or saves)
//   POST /studio/record             the studio's record button (waits until it rolls, at most 12 s)
//   POST /studio/close              leaves studio mode
//   POST /align?take=<base>         re-align a saved take's words
//   GET  /devices, POST /devices?camera=<id>&mic=<id>
//   POST /haptic                    {"pattern": "alignment" | "levelChange" | "generic"}
//   POST /mcp                       the MCP endpoint (JSON-RPC; 202 when nothing is answered; a
//                                   request with a progress token from a client that accepts
//                                   text/event-stream is answered as an event stream)
//
// Threading: everything on the main loop, like the controller.
// Errors: never thrown; refusals are JSON objects with "error" and a 400, 403, 404 or 409 status.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/concurrency/task.h"
#include "platform/core/time/wall_clock.h"
#include "recorder/capture/devices/capture_device.h"
#include "recorder/app/control/local_server.h"
#include "recorder/core/controller/recorder_commands.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/ui/studio/window/studio_window_controller.h"

namespace recorder {

class CaptureSystem;
class ReelhouseMCP;

class ControlServer {
 public:
  using Query = std::map<std::string, std::string>;

  // What the control API reads of the system besides the controller.
  struct Environment {
    std::function<bool()> screenProbed;      // the recorder has proven that capture works
    std::function<bool()> screenPreflight;   // the system's own answer
    std::function<bool()> accessibility;     // other applications' trees can be read
    std::shared_ptr<CaptureSystem> devices;  // cameras and microphones
    // Re-aligns a saved take's words and says how it went; none: the take aligner.
    std::function<platform::Task<std::string>(std::string baseName)> align;
    // The date the take's elapsed time is counted to (the controller's wall clock).
    std::function<platform::WallTime()> wallNow;
    // Saved takes open in the editor (the MCP take result says so).
    bool opensTakeInNext = true;
    // The studio window: how it is made, and whether it stays unseen (a movie plays as camera).
    StudioWindowController::Host studioHost = StudioWindowController::Host::windowless();
    bool studioUnseen = false;
    std::shared_ptr<Analytics> analytics;  // default: sends nothing
    platform::MainLoop* loop = nullptr;    // where the studio follows the recorder; default: the current one
  };

  ControlServer(RecorderController& controller, uint16_t port, Environment environment);
  ~ControlServer();

  void start();
  // The port listened on once started (the chosen one for port 0).
  std::optional<uint16_t> listeningPort() const;

  platform::Task<LocalServer::Response> route(LocalServer::Request request);

  nlohmann::json status() const;
  // The rolling take's time without its pauses, in whole seconds (halves away from zero): the
  // status's "elapsedSeconds"; 0 before the roll and after the take.
  int64_t elapsedSeconds() const;
  static nlohmann::json describe(const RecorderController::Finalized& take);
  // The take's length in seconds to a tenth (halves away from zero): its "durationSeconds".
  static double durationSeconds(const RecorderController::Finalized& take);
  // POST /record: "camera", "mic" and "system" are true when "1", false for any other value.
  platform::Task<nlohmann::json> record(Query query);
  platform::Task<nlohmann::json> stop();
  using DeviceListing = RecorderCommands::DeviceListing;
  nlohmann::json devices(const DeviceListing& listing) const;
  LocalServer::Response setDevices(const Query& query, const DeviceListing& listing);
  nlohmann::json haptic(const std::string& body);

  RecorderController& controller() { return controller_; }
  RecorderCommands& commands() { return commands_; }
  // The one studio window controller, made on first use (the menu and the URL host reach it too).
  StudioWindowController& studio() const;
  bool studioHeadless() const { return studioHeadless_; }
  LocalServer::Response enterHeadlessStudio(const Query& query);
  platform::Task<LocalServer::Response> studioRecord();
  nlohmann::json closeStudio();

 private:
  RecorderController& controller_;
  uint16_t port_;
  Environment environment_;
  RecorderCommands commands_;
  std::unique_ptr<LocalServer> server_;
  std::unique_ptr<ReelhouseMCP> mcp_;  // made by the first POST /mcp
  int hapticCount_ = 0;
  mutable std::unique_ptr<StudioWindowController> studio_;
  bool studioHeadless_ = false;
};

}  // namespace recorder
