#include "recorder/app/control/mcp/reelhouse_mcp.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/core/concurrency/main_loop.h"
#include "platform/core/data/excerpt.h"
#include "platform/desktop/open_url.h"
#include "recorder/app/control/control_server.h"
#include "recorder/app/control/mcp/mcp.h"
#include "recorder/app/control/mcp/watch_app.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/base/foundation/record_hotkey.h"

namespace recorder {

using platform::Json;
using Phase = RecorderController::Phase;

namespace {

// The product web app, where a user manages the links of their shares.
constexpr const char* kWebAppURL = ORVANTA_WEB_APP_URL;

Json tool(const char* name, const char* title, bool topTitle, bool readOnly, bool idempotent, std::string description,
          Json properties) {
  Json t = {{"name", name},
            {"annotations",
             {{"title", title},
              {"readOnlyHint", readOnly},
              {"destructiveHint", false},
              {"idempotentHint", idempotent},
              {"openWorldHint", false}}},
            {"description", std::move(description)},
            {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}}}};
  if (topTitle) t["title"] = title;
  return t;
}

std::string textOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The words of a take's transcript sidecar joined by spaces; empty when it cannot be read.
std::string transcriptText(const RecorderEvents::Finalized& take) {
  if (!take.transcript) return "";
  Json sidecar = platform::readJsonObject(*take.transcript);
  auto words = sidecar.find("words");
  if (words == sidecar.end() || !words->is_array()) return "";
  std::string text;
  for (const Json& word : *words) {
    if (!word.is_object()) continue;
    auto t = word.find("text");
    if (t == word.end() || !t->is_string()) continue;
    if (!text.empty()) text += " ";
    text += t->get<std::string>();
  }
  return text;
}

}  // namespace

const std::string ReelhouseMCP::instructions =
    std::string(
        "Orvanta Recorder records the user's screen, camera and mic on their Linux desktop.\nRecording: when the user wants "
        "to record, call start_recording, tell them it's rolling and to stop with ") +
    kRecordHotkey +
    " or the island's Stop button when they're done, then call wait_for_take straight away: it returns the moment "
    "the take stops, with its transcript. (If they'd rather tell you, call stop_recording.)";

Json ReelhouseMCP::recorderTools() {
  return Json::array({
      tool("start_recording", "Start recording", true, false, false,
           std::string(
               "Start recording the user's screen, camera and microphone (a small island appears at the bottom "
               "of their screen). Returns once it is actually rolling \u2014 or, if the camera can't start, with "
               "a cameraWarning and NOT recording: tell the user why and call again (camera:false records "
               "without it). Tell the user to talk and to stop with ") +
               kRecordHotkey +
               " or the island's Stop; then call wait_for_take so you get the take the moment it ends (or "
               "stop_recording if they ask you to stop it).",
           {{"camera", {{"type", "boolean"}, {"description", "Record the webcam (default: the user's last setting)."}}},
            {"microphone", {{"type", "boolean"}}},
            {"systemAudio", {{"type", "boolean"}, {"description", "Also record computer audio."}}}}),
      tool("stop_recording", "Stop recording", true, false, false,
           "Stop the recording. Returns the take, where it is and its transcript.", Json::object()),
      tool("wait_for_take", "Wait for the take", false, false, true,
           std::string("Wait until the take that's rolling stops \u2014 by ") + kRecordHotkey +
               ", the island's Stop or stop_recording \u2014 and return it the way stop_recording does, with its "
               "transcript. Call it right after start_recording so you have the take the moment it ends. If it's "
               "still rolling at the timeout it says so; call it again. With nothing rolling it returns the last take.",
           {{"take",
             {{"type", "string"}, {"description", "A take's base name to wait for (default: the one rolling now)."}}},
            {"timeoutSeconds", {{"type", "number"}, {"description", "How long to wait (default 900, max 3600)."}}}}),
      tool("recording_status", "Recording status", true, true, true,
           "Whether the recorder is idle, starting, ready or recording, how long the current take has been rolling, "
           "and the last finished take.",
           Json::object()),
  });
}

ReelhouseMCP::ReelhouseMCP(ControlServer& control, bool opensTakeInNext)
    : control_(control), opensTakeInNext_(opensTakeInNext), life_(*platform::MainLoop::current()) {}

platform::Task<std::optional<std::string>> ReelhouseMCP::handle(std::string body,
                                                                std::optional<MCP::EventStream> stream) {
  MCP::Handler handler = [this](std::string method, Json params, MCP::Progress progress) {
    return dispatch(std::move(method), std::move(params), std::move(progress));
  };
  auto reply = co_await MCP::respond(std::move(body), std::move(handler), std::move(stream));
  co_return reply;
}

platform::Task<Json> ReelhouseMCP::dispatch(std::string method, Json params, MCP::Progress progress) {
  if (method == "initialize") {
    std::string version = MCP::supportedVersions.front();
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) {
      for (const auto& supported : MCP::supportedVersions)
        if (supported == v->get<std::string>()) version = supported;
    }
    co_return Json{{"protocolVersion", version},
                   {"capabilities", {{"tools", {{"listChanged", false}}}, {"resources", Json::object()}}},
                   {"serverInfo", {{"name", "orvanta-recorder"}, {"version", "0.1.0"}}},
                   {"instructions", instructions}};
  }
  if (method == "ping") co_return Json::object();
  if (method == "tools/list") co_return Json{{"tools", recorderTools()}};
  if (method == "resources/list") co_return Json{{"resources", Json::array({WatchApp::resource()})}};
  if (method == "resources/read") {
    auto uri = params.find("uri");
    if (uri != params.end() && uri->is_string() && uri->get<std::string>() == WatchApp::uri)
      co_return Json{{"contents", Json::array({WatchApp::contents()})}};
    throw MCP::RPCError(-32002, "Resource not found: " + platform::excerpt(textOf(params, "uri")));
  }
  if (method == "tools/call") {
    std::string name;
    if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
    Json arguments = Json::object();
    if (auto a = params.find("arguments"); a != params.end() && a->is_object()) arguments = *a;
    Json result = co_await runRecorderTool(std::move(name), std::move(arguments), std::move(progress));
    co_return result;
  }
  throw MCP::RPCError(-32601, "Method not found: " + platform::excerpt(method));
}

platform::Task<Json> ReelhouseMCP::runRecorderTool(std::string name, Json arguments, MCP::Progress progress) {
  if (name == "recording_status") co_return MCP::text(pretty(control_.status()), false);
  if (name == "start_recording") co_return co_await startRecording(arguments);
  if (name == "stop_recording") co_return co_await stopRecording();
  if (name == "wait_for_take") co_return co_await waitForTake(arguments, std::move(progress));
  throw MCP::RPCError(-32602, "Unknown tool: " + platform::excerpt(name));
}

platform::Task<Json> ReelhouseMCP::startRecording(const Json& arguments) {
  RecorderCommands::StartChoices choices;
  for (auto [argument, field] : {std::pair{"camera", &RecorderCommands::StartChoices::camera},
                                 std::pair{"microphone", &RecorderCommands::StartChoices::microphone},
                                 std::pair{"systemAudio", &RecorderCommands::StartChoices::systemAudio}}) {
    auto it = arguments.find(argument);
    if (it != arguments.end() && it->is_boolean()) choices.*field = it->get<bool>();
  }
  RecorderController& controller = control_.controller();
  const RecorderCommands::StartOutcome started =
      co_await control_.commands().start(choices.over(controller.settings()));
  using Kind = RecorderCommands::StartOutcome::Kind;
  const std::string take = controller.currentBaseName().value_or("");
  const std::optional<std::string> cameraWarning = controller.cameraWarning();
  switch (started.kind) {
    case Kind::alreadyRecording:
      // The take is left alone, and the assistant learns it did not start this one.
      co_return MCP::text(started.text + " " + take + " is rolling; call wait_for_take to get it when it ends.", false);
    case Kind::rolling: {
      // What the take really records, which may be less than was asked for.
      const auto sources = controller.takeSources().value_or(RecorderController::TakeSources{});
      std::string parts;
      for (auto [on, word] :
           {std::pair{sources.camera, "camera"}, {sources.microphone, "mic"}, {sources.systemAudio, "computer audio"}})
        if (on) parts += std::string(word) + " + ";
      parts += "screen";
      const std::string without =
          !sources.camera && cameraWarning ? " \u2014 without the camera: " + *cameraWarning : std::string();
      co_return MCP::text("Recording " + take + " (" + parts + ")" + without +
                              ". Tell the user it's rolling and to stop with " + kRecordHotkey +
                              " or the island's Stop when they're done; call wait_for_take now so you get the take "
                              "the moment it ends.",
                          false);
    }
    case Kind::failed:
    case Kind::stillSaving: co_return MCP::text("The recorder didn't start: " + started.text, true);
    case Kind::cameraWarning:
    case Kind::notYet: break;
  }
  if (cameraWarning)
    co_return MCP::text("Not recording yet \u2014 the camera couldn't start: " + *cameraWarning +
                            "\nAsk the user, then call start_recording again (camera:false records without it).",
                        true);
  co_return MCP::text("The recorder didn't start: " + std::string(rawValue(controller.phase())), true);
}

platform::Task<Json> ReelhouseMCP::stopRecording() {
  const std::string stopping = control_.controller().currentBaseName().value_or("");
  const RecorderCommands::StopOutcome stopped = co_await control_.commands().stop();
  using Kind = RecorderCommands::StopOutcome::Kind;
  switch (stopped.kind) {
    case Kind::notRecording: co_return MCP::text("Nothing is recording.", true);
    case Kind::saved: co_return co_await finished(*stopped.take);
    case Kind::failed: co_return MCP::text("Couldn't save " + stopping + ": " + stopped.text, true);
    case Kind::notYet: break;
  }
  co_return MCP::text("Couldn't save " + stopping + ": The take was not saved.", true);
}

platform::Task<Json> ReelhouseMCP::waitForTake(const Json& arguments, MCP::Progress progress) {
  double timeout = 900;
  if (auto t = arguments.find("timeoutSeconds"); t != arguments.end() && t->is_number()) timeout = t->get<double>();
  timeout = std::clamp(timeout, 1.0, 3600.0);
  std::optional<std::string> take;
  if (auto t = arguments.find("take"); t != arguments.end() && t->is_string()) take = t->get<std::string>();

  // A name that is neither the take being recorded nor the last saved or cancelled one can never arrive.
  if (take) {
    auto& controller = control_.controller();
    auto last = controller.lastTake();
    const bool known =
        controller.currentBaseName() == take || (last && last->baseName == *take) || controller.cancelledTake() == take;
    if (!known) co_return MCP::text("No take named " + platform::excerpt(*take) + " is recording.", true);
  }
  // Until the answer is ready the client hears where the take is; the timer stops with this call.
  platform::QueueTimer reports;
  if (auto name = take ? take : control_.controller().currentBaseName(); progress && name) {
    auto seconds = std::make_shared<int64_t>(0);
    reports = life_.executor().scheduleTimer(kProgressInterval, life_.bind([this, progress, name = *name, seconds] {
      *seconds += kProgressInterval.count();
      progress(double(*seconds), whereTheTakeIs(name));
    }));
  }
  const std::optional<std::string> waitedFor = take ? take : control_.controller().currentBaseName();
  const RecorderCommands::TakeWait waited = co_await control_.commands().waitForTake(take, timeout);
  using Kind = RecorderCommands::TakeWait::Kind;
  switch (waited.kind) {
    case Kind::saved: co_return co_await finished(*waited.take);
    case Kind::cancelled:
      co_return MCP::text("The user cancelled that take on the island, so nothing was saved.", false);
    case Kind::failed: co_return MCP::text("Couldn't save " + waitedFor.value_or("") + ": " + waited.text, true);
    case Kind::nothing: break;
  }
  if (!take && !control_.controller().currentBaseName())
    co_return MCP::text("Nothing is recording and no take has been saved yet.", false);
  co_return MCP::text(
      "Still recording after " + std::to_string(int64_t(timeout)) + " s \u2014 call wait_for_take again.", false);
}

std::string ReelhouseMCP::whereTheTakeIs(const std::string& take) const {
  const RecorderController& controller = control_.controller();
  if (controller.currentBaseName() == take) {
    if (controller.phase() == Phase::rolling) {
      const std::string seconds = std::to_string(control_.elapsedSeconds()) + " s";
      if (controller.paused()) return take + " is paused at " + seconds + ".";
      return take + " is recording: " + seconds + " so far.";
    }
    if (controller.phase() == Phase::finalizing) return take + " is being saved.";
  }
  if (auto last = controller.lastTake(); last && last->baseName == take) return take + " is saved.";
  return "Waiting for " + take + ".";
}

platform::Task<Json> ReelhouseMCP::finished(RecorderEvents::Finalized take) {
  const std::string transcript = transcriptText(take);
  // The live share gives its link before the take's save ends: while this take is being saved,
  // the link may still come.
  RecorderController& controller = control_.controller();
  std::function<bool()> linkOrSaved = [&controller, &take] {
    return controller.lastShareURL() || controller.phase() != Phase::finalizing ||
           controller.currentBaseName() != take.baseName;
  };
  co_await control_.commands().waitFor(double(kShareLinkWait.count()), linkOrSaved);
  const std::optional<std::string> link = controller.lastShareURL();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", ControlServer::durationSeconds(take));
  std::string text = "Saved " + take.baseName + " (" + seconds + " s" + (take.webcam ? ", with camera" : "") + ").\n";
  text += link ? "Share link (plays now, copied to the clipboard): " + *link : "";
  text += "\n";
  if (link && controller.lastShareOnlyMe())
    text += std::string(
                "The link is set to Only me: it won't play for anyone else. Tell the user; they can change it "
                "at My Links (") +
            kWebAppURL + "/me).";
  text += "\n";
  // The take goes to the editor only where an application takes its links (xdg-mime is asked off
  // the main loop); elsewhere the assistant learns where the take is.
  bool editor = false;
  if (opensTakeInNext_) {
    auto ask = [] { return platform::schemeHandler("orvanta").has_value(); };
    editor = co_await askSystem(std::move(ask));
  }
  if (editor) text += "It opens in Orvanta (orvanta://take/" + take.baseName + ").";
  else text += "It's saved at " + take.screen.string() + ".";
  if (take.noTranscript && !take.noTranscript->empty()) {
    std::string why = *take.noTranscript;  // "no transcript: …", as a sentence here
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    text += "\n" + why;
  } else text += "\nTranscript: " + (transcript.empty() ? std::string("(no speech)") : transcript);
  co_return MCP::text(text, false);
}

std::string ReelhouseMCP::pretty(const Json& value) {
  try {
    platform::requireFinite(value);
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace recorder
