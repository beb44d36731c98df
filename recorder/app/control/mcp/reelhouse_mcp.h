// ReelhouseMCP: the recorder's MCP server, the method handler behind POST /mcp. Four tools let an
// assistant start a take, stop it, wait for it and read the recorder's status; one resource is
// the watch page. Recording goes through the control API's own operations, so an MCP client and
// an HTTP client see the same recorder. Every tool result is one text written for the assistant.
// A wait_for_take that asked for progress reports every kProgressInterval, until its answer is
// ready, where the take is (recording, paused, being saved, saved).
//
// Threading: the main loop. Keeps nothing per client: every request stands alone.
// Errors: protocol faults are JSON-RPC errors (-32601, -32602, -32002); recorder failures are
// tool results with isError true.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/data/json.h"
#include "platform/core/concurrency/task.h"
#include "recorder/app/control/mcp/mcp.h"
#include "recorder/core/controller/recorder_events.h"

namespace recorder {

class ControlServer;

class ReelhouseMCP {
 public:
  static const std::string instructions;
  static constexpr std::chrono::seconds kProgressInterval{2};
  static constexpr std::chrono::seconds kShareLinkWait{4};
  // start_recording, stop_recording, wait_for_take, recording_status.
  static platform::Json recorderTools();

  // `opensTakeInNext`: saved takes are handed to the editor when one is registered for them.
  ReelhouseMCP(ControlServer& control, bool opensTakeInNext);

  // The reply body for a POST /mcp body, or none (202); `stream`: the client takes server-sent
  // events, and this is where they go.
  platform::Task<std::optional<std::string>> handle(std::string body,
                                                    std::optional<MCP::EventStream> stream = std::nullopt);
  platform::Task<platform::Json> dispatch(std::string method, platform::Json params, MCP::Progress progress = {});

  // JSON pretty-printed with sorted keys; "{}" when it cannot be encoded.
  static std::string pretty(const platform::Json& value);

 private:
  platform::Task<platform::Json> runRecorderTool(std::string name, platform::Json arguments, MCP::Progress progress);
  platform::Task<platform::Json> startRecording(const platform::Json& arguments);
  platform::Task<platform::Json> stopRecording();
  platform::Task<platform::Json> waitForTake(const platform::Json& arguments, MCP::Progress progress);
  // Where the awaited take is, in words, for a progress report.
  std::string whereTheTakeIs(const std::string& take) const;
  // The answer for a saved take: its length, its share link (waited for while its save goes
  // on, at most kShareLinkWait), where it opens and its transcript.
  platform::Task<platform::Json> finished(RecorderEvents::Finalized take);

  ControlServer& control_;
  bool opensTakeInNext_;
  // The progress reports' timers run on the main loop while the server exists.
  platform::Lifetime life_;
};

}  // namespace recorder
