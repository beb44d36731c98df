#include "recorder/app/control/control_server.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "platform/core/data/json.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_system.h"
#include "recorder/capture/screen/screen_access.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/app/control/json_reply.h"
#include "recorder/app/control/mcp/reelhouse_mcp.h"
#include "recorder/base/foundation/reelhouse_folder.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::Json;
using Phase = RecorderController::Phase;

namespace {

LocalServer::Response ok(const Json& value) { return jsonResponse(200, value); }

constexpr const char* kStudioRefused = "A screen take is recording or saving.";

Json withError(Json status, const char* error) {
  status["error"] = error;
  return status;
}

Json withNote(Json status, const char* note) {
  status["note"] = note;
  return status;
}

}  // namespace

ControlServer::ControlServer(RecorderController& controller, uint16_t port, Environment environment)
    : controller_(controller),
      port_(port),
      environment_(std::move(environment)),
      commands_(controller, {environment_.devices, environment_.align}) {
  if (!environment_.analytics) environment_.analytics = Analytics::disabled();
}

ControlServer::~ControlServer() = default;

void ControlServer::start() {
  server_ = std::make_unique<LocalServer>(port_, [this](LocalServer::Request r) { return route(std::move(r)); });
  server_->start();
}

std::optional<uint16_t> ControlServer::listeningPort() const {
  return server_ ? server_->listeningPort() : std::nullopt;
}

platform::Task<LocalServer::Response> ControlServer::route(LocalServer::Request request) {
  const std::string& m = request.method;
  const std::string& p = request.path;
  if (p == "/mcp") {
    if (m == "POST") {
      if (!mcp_) mcp_ = std::make_unique<ReelhouseMCP>(*this, environment_.opensTakeInNext);
      std::optional<MCP::EventStream> events;
      if (LocalServer::accepts(request.accept, "text/event-stream"))
        events = MCP::EventStream{[stream = request.stream]() mutable { stream.begin("text/event-stream"); },
                                  [stream = request.stream](std::string_view bytes) mutable { stream.send(bytes); }};
      auto reply = co_await mcp_->handle(std::move(request.body), std::move(events));
      co_return reply ? LocalServer::Response{200, std::move(*reply)} : LocalServer::Response{202, ""};
    }
    if (m == "GET") co_return LocalServer::Response{405, ""};
    if (m == "DELETE") co_return LocalServer::Response{200, ""};
  }
  if (m == "GET" && p == "/status") co_return ok(status());
  if (m == "POST" && p == "/record") {
    Json status = co_await record(request.query);
    co_return ok(status);
  }
  if (m == "POST" && p == "/stop") {
    Json status = co_await stop();
    co_return ok(status);
  }
  if (m == "POST" && (p == "/pause" || p == "/resume")) {
    commands_.pause(p == "/pause");
    co_return ok(status());
  }
  if (m == "POST" && p == "/align") {
    auto take = request.query.find("take");
    if (take == request.query.end() || !RecorderCommands::isBaseName(take->second))
      co_return jsonResponse(400, {{"error", "take required"}});
    std::string result = co_await commands_.align(take->second);
    co_return ok({{"take", take->second}, {"result", result}});
  }
  if (m == "POST" && p == "/show") {
    controller_.showReady();
    co_return ok(status());
  }
  if (m == "POST" && p == "/cancel") {
    controller_.cancel();
    co_return ok(status());
  }
  if (m == "POST" && p == "/dismiss") {
    controller_.dismiss();
    co_return ok(status());
  }
  if (m == "POST" && p == "/studio") {
    if (auto headless = request.query.find("headless"); headless != request.query.end() && headless->second == "1")
      co_return enterHeadlessStudio(request.query);
    if (studio().show()) co_return ok(status());
    Json refused = status();
    refused["error"] = kStudioRefused;
    co_return jsonResponse(409, refused);
  }
  if (m == "POST" && p == "/studio/record") co_return co_await studioRecord();
  if (m == "POST" && p == "/studio/close") co_return ok(closeStudio());
  if (p == "/devices" && (m == "GET" || m == "POST")) {
    // Named, not a temporary of the co_await (GCC 12 may destroy those twice).
    const DeviceListing listing = co_await commands_.listDevices();
    if (m == "GET") co_return ok(devices(listing));
    co_return setDevices(request.query, listing);
  }
  if (m == "POST" && p == "/haptic") co_return ok(haptic(request.body));
  co_return LocalServer::Response::notFound();
}

Json ControlServer::status() const {
  const auto settings = controller_.settings();
  const bool preflight = environment_.screenPreflight();
  Json s = {
      {"phase", std::string(rawValue(controller_.phase()))},
      {"mode", std::string(rawValue(controller_.mode()))},
      {"studioAspect", std::string(rawValue(settings.studioAspect.value_or(FrameAspect::landscape)))},
      {"screenPermission", environment_.screenProbed() || preflight},
      {"screenPreflight", preflight},
      {"accessibility", environment_.accessibility()},
      {"haptics", hapticCount_},
      {"sources",
       {{"camera", settings.camera}, {"microphone", settings.microphone}, {"systemAudio", settings.systemAudio}}},
      {"studioOpen", studio().windowVisible()},
      {"studioHeadless", studioHeadless_ && controller_.mode() == RecorderController::Mode::studio},
  };
  if (auto base = controller_.currentBaseName()) s["take"] = *base;
  if (auto take = controller_.takeSources())
    s["takeSources"] = {{"camera", take->camera}, {"microphone", take->microphone}, {"systemAudio", take->systemAudio}};
  if (controller_.rollStartedAt()) {
    s["elapsedSeconds"] = elapsedSeconds();
    s["paused"] = controller_.paused();
  }
  if (auto warning = controller_.cameraWarning()) s["cameraWarning"] = *warning;
  if (auto message = controller_.status(); message && controller_.phase() == Phase::idle) s["message"] = message->text;
  if (auto last = controller_.lastTake()) s["lastTake"] = describe(*last);
  return s;
}

int64_t ControlServer::elapsedSeconds() const { return std::llround(controller_.takeSeconds(environment_.wallNow())); }

StudioWindowController& ControlServer::studio() const {
  if (!studio_)
    studio_ = std::make_unique<StudioWindowController>(controller_, environment_.studioUnseen, environment_.studioHost,
                                                       environment_.analytics, environment_.loop);
  return *studio_;
}

LocalServer::Response ControlServer::enterHeadlessStudio(const Query& query) {
  if (auto aspect = query.find("aspect"); aspect != query.end()) {
    const auto shape = frameAspect(aspect->second);
    if (shape == FrameAspect::landscape || shape == FrameAspect::portrait) {
      auto settings = controller_.settings();
      // No shape is landscape.
      settings.studioAspect = shape == FrameAspect::portrait ? shape : std::nullopt;
      commands_.choose(settings);
    }
  }
  if (controller_.mode() == RecorderController::Mode::studio && controller_.phase() != Phase::idle) {
    studioHeadless_ = true;
    return ok(status());
  }
  if (!controller_.enterStudio()) return jsonResponse(409, withError(status(), kStudioRefused));
  studioHeadless_ = true;
  environment_.analytics->capture("studio_opened", {{"headless", true}});
  return ok(status());
}

platform::Task<LocalServer::Response> ControlServer::studioRecord() {
  if (controller_.mode() != RecorderController::Mode::studio)
    co_return jsonResponse(409, withError(status(), "Studio isn't open."));
  if (controller_.phase() == Phase::rolling) co_return ok(withNote(status(), "Already recording."));
  if (controller_.phase() == Phase::finalizing)
    co_return jsonResponse(409, withError(status(), "The last take is still saving."));
  controller_.recordButton();
  std::function<bool()> rolledOrFailed = [this] {
    return controller_.phase() == Phase::rolling || controller_.cameraWarning() || commands_.startFailed();
  };
  co_await commands_.waitFor(12, rolledOrFailed);
  co_return ok(status());
}

Json ControlServer::closeStudio() {
  StudioWindowController& s = studio();
  if (s.windowVisible()) s.window()->close();
  else controller_.leaveStudio();
  studioHeadless_ = false;
  return status();
}

Json ControlServer::describe(const RecorderController::Finalized& take) {
  Json d = {
      {"baseName", take.baseName},      {"dir", take.dir.string()},
      {"screen", take.screen.string()}, {"sync", take.sync.string()},
      {"cursor", take.cursor.string()}, {"durationSeconds", platform::jsonNumber(durationSeconds(take))},
  };
  if (take.webcam) d["webcam"] = take.webcam->string();
  if (take.transcript) d["transcript"] = take.transcript->string();
  if (take.noTranscript) d["noTranscript"] = *take.noTranscript;
  return d;
}

double ControlServer::durationSeconds(const RecorderController::Finalized& take) {
  return std::round(take.durationMs / 100) / 10;
}

platform::Task<Json> ControlServer::record(Query query) {
  RecorderCommands::StartChoices choices;
  for (auto [key, field] : {std::pair{"camera", &RecorderCommands::StartChoices::camera},
                            std::pair{"mic", &RecorderCommands::StartChoices::microphone},
                            std::pair{"system", &RecorderCommands::StartChoices::systemAudio}}) {
    if (auto it = query.find(key); it != query.end()) choices.*field = it->second == "1";
  }
  const RecorderCommands::StartOutcome started = co_await commands_.start(choices.over(controller_.settings()));
  using Kind = RecorderCommands::StartOutcome::Kind;
  // A start that was refused says why; any other answers with the status it led to.
  const bool refused = started.kind == Kind::alreadyRecording || started.kind == Kind::stillSaving;
  co_return refused ? withNote(status(), started.text.c_str()) : status();
}

platform::Task<Json> ControlServer::stop() {
  const RecorderCommands::StopOutcome stopped = co_await commands_.stop();
  const bool refused = stopped.kind == RecorderCommands::StopOutcome::Kind::notRecording;
  co_return refused ? withNote(status(), stopped.text.c_str()) : status();
}

Json ControlServer::devices(const DeviceListing& listing) const {
  const auto& cameras = listing.cameras;
  const auto& mics = listing.microphones;
  const auto settings = controller_.settings();
  auto listed = [](const std::vector<CaptureDevice>& list, const std::optional<std::string>& id) {
    return id && std::any_of(list.begin(), list.end(), [&](const CaptureDevice& d) { return d.uniqueID == *id; });
  };
  std::optional<std::string> camera = settings.cameraID;
  if (!listed(cameras, camera)) camera = listing.defaultCameraID;
  std::optional<std::string> mic = settings.microphoneID;
  if (!listed(mics, mic)) mic = listing.defaultMicrophoneID;

  Json cameraList = Json::array(), micList = Json::array();
  for (const auto& c : cameras)
    cameraList.push_back(
        {{"id", c.uniqueID}, {"name", c.localizedName}, {"continuity", c.deviceType == kContinuityCamera}});
  for (const auto& m : mics) micList.push_back({{"id", m.uniqueID}, {"name", m.localizedName}});
  auto idOrNull = [](const std::optional<std::string>& id) { return id ? Json(*id) : Json(nullptr); };
  return {
      {"cameras", cameraList}, {"mics", micList}, {"selected", {{"camera", idOrNull(camera)}, {"mic", idOrNull(mic)}}}};
}

LocalServer::Response ControlServer::setDevices(const Query& query, const DeviceListing& listing) {
  auto value = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (auto refused = commands_.chooseDevices(value("camera"), value("mic"), listing))
    return jsonResponse(404, {{"error", *refused}});
  return ok(devices(listing));
}

Json ControlServer::haptic(const std::string& body) {
  std::string requested = "alignment";
  if (auto parsed = platform::parseJson(body); parsed && parsed->is_object()) {
    if (auto pattern = parsed->find("pattern"); pattern != parsed->end() && pattern->is_string())
      requested = pattern->get<std::string>();
  }
  const std::string reported = requested == "levelChange" || requested == "generic" ? requested : "alignment";
  // Linux desktops have no haptic feedback device to play the pattern on; the request is counted.
  ++hapticCount_;
  return {{"ok", true}, {"pattern", reported}, {"count", hapticCount_}};
}

}  // namespace recorder
