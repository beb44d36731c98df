#include "recorder/app/control/rpc_server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/core/files/files.h"
#include "platform/core/data/excerpt.h"
#include "platform/core/data/json.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/process/process.h"
#include "recorder/capture/camera/camera_mic_source.h"
#include "recorder/capture/devices/capture_system.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/recorder_controller.h"
#include "recorder/core/controller/start_command.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

using platform::OrderedJson;

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

OrderedJson pathOrNull(const std::optional<std::filesystem::path>& path) {
  return path ? OrderedJson(path->string()) : OrderedJson(nullptr);
}

}  // namespace

RPCServer::RPCServer(RecorderController& controller, Options options)
    : controller_(controller),
      options_(std::move(options)),
      commands_(controller, {.devices = options_.devices}),
      life_(*platform::MainLoop::current()) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // The events are heard on the main loop while the server listens; the controller outlives it.
  RecorderEvents& events = controller_.events();
  listening_.push_back(events.rolled.subscribe([this](const std::string& baseName, const std::filesystem::path& dir) {
    // The sources the take really records: a wanted camera that did not start is not among them.
    const auto take = controller_.takeSources().value_or(RecorderController::TakeSources{});
    emit({{"type", "started"},
          {"baseName", baseName},
          {"outputDir", dir.string()},
          {"sources", {{"camera", take.camera}, {"microphone", take.microphone}, {"systemAudio", take.systemAudio}}}});
  }));
  listening_.push_back(events.finalized.subscribe([this](const RecorderController::Finalized& take) {
    pendingStop_ = false;
    // The editor reads "transcript" as a path: a take without a transcript yet names the path its
    // sidecar will have. Why a take gets none (no speech model, no microphone audio) stays in the
    // take's record and the status.
    const auto transcript = take.transcript.value_or(take.dir / (take.baseName + "_transcript.json"));
    emit({{"type", "finalized"},
          {"baseName", take.baseName},
          {"outputDir", take.dir.string()},
          {"screen", take.screen.string()},
          {"webcam", pathOrNull(take.webcam)},
          {"cursor", take.cursor.string()},
          {"mergedPreview", nullptr},
          {"sync", take.sync.string()},
          {"transcript", transcript.string()}});
  }));
  listening_.push_back(
      events.transcribed.subscribe([this](const std::string& baseName, const std::filesystem::path& transcript) {
        emit({{"type", "transcribed"}, {"baseName", baseName}, {"transcript", transcript.string()}});
      }));
  listening_.push_back(events.failed.subscribe([this](const RecorderController::Failure& failure) {
    error(pendingStop_ ? "stop" : "start", failure.message);
    pendingStop_ = false;
  }));
}

RPCServer::~RPCServer() {
  life_.end();
  stopReading();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void RPCServer::start() {
  emit({{"type", "ready"}});
  reader_ = std::thread([this] { readLines(); });
}

void RPCServer::stopReading() {
  if (!reader_.joinable()) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  reader_.join();
}

namespace {
// The longest command line read; a longer one is answered with one error and skipped.
constexpr size_t kMaxLineBytes = 1 << 20;
}  // namespace

void RPCServer::readLines() {
  // Linux thread names hold at most 15 characters of "reelhouse.rpc.stdin".
  pthread_setname_np(pthread_self(), "reelhouse.rpc.s");
  std::string pending;
  bool skipping = false;  // inside a line longer than kMaxLineBytes
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{options_.input, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // the server is going: no shutdown
    ssize_t n = ::read(options_.input, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    for (;;) {
      const size_t end = pending.find('\n');
      if (skipping) {
        // The rest of an over-long line goes unread, up to its line feed.
        pending.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        if (end == std::string::npos) break;
        skipping = false;
        continue;
      }
      if (end == std::string::npos ? pending.size() > kMaxLineBytes : end > kMaxLineBytes) {
        life_.async([this] { error(nullptr, "Line longer than " + std::to_string(kMaxLineBytes) + " bytes skipped"); });
        skipping = true;
        continue;
      }
      if (end == std::string::npos) break;
      std::string_view line(pending.data(), end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string trimmed(trimSpacesAndTabs(line));
      pending.erase(0, end + 1);
      if (!trimmed.empty()) life_.async([this, trimmed] { handle(trimmed); });
    }
  }
  // A last line without a line feed still counts.
  if (std::string trimmed(trimSpacesAndTabs(pending)); !skipping && !trimmed.empty())
    life_.async([this, trimmed] { handle(trimmed); });
  life_.async([this] { shutdown(); });
}

void RPCServer::emit(const OrderedJson& event) {
  std::string line;
  try {
    line = platform::encodeCompact(event, platform::InvalidUtf8::Replace) + "\n";
  } catch (const std::exception& e) {
    // Said in its place: a reader waiting for the event learns that it will not come.
    const auto type = event.find("type");
    const std::string what =
        type != event.end() && type->is_string() ? "The " + type->get<std::string>() + " event" : "An event";
    const std::string message = what + " could not be written: " + e.what();
    trace("rpc: " + message);
    line = platform::encodeCompact(OrderedJson{{"type", "error"}, {"command", nullptr}, {"message", message}},
                                   platform::InvalidUtf8::Replace) +
           "\n";
  }
  std::lock_guard lock(writeLock_);
  if (outputClosed_) return;
  if (!platform::writeAll(options_.output, line)) {
    outputClosed_ = true;
    trace(std::string("rpc: standard output closed: ") + std::strerror(errno));
  }
}

void RPCServer::error(const OrderedJson& command, const std::string& message) {
  emit({{"type", "error"}, {"command", command}, {"message", message}});
}

void RPCServer::handle(const std::string& line) {
  auto parsed = platform::parseJson(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("type") || !(*parsed)["type"].is_string()) {
    error(nullptr, "Malformed command");
    return;
  }
  const platform::Json& command = *parsed;
  const std::string type = command["type"];
  if (type == "ping") {
    emit({{"type", "pong"}});
  } else if (type == "pong") {
  } else if (type == "list-sources") {
    // The display and device servers may take their time: asked off the main loop.
    // The question holds the devices; the event or the error reaches the server if it still exists.
    systemQueryQueue().async(
        [devices = options_.devices, displays = options_.displays,
         answer = life_.bindAsync([this](const OrderedJson& event) { emit(event); }),
         fail = life_.bindAsync([this](const std::string& message) { error("list-sources", message); })] {
          try {
            answer(sources(*devices, displays));
          } catch (const std::exception& e) {
            fail(std::string(e.what()));
          }
        });
  } else if (type == "start") {
    const StartSettings start =
        startSettings(controller_.settings(), command, [this](uint32_t id) { return controller_.hasDisplay(id); });
    if (start.refusal) {
      error("start", *start.refusal);
    } else if (auto refusal = commands_.startForEditor(start.settings)) {
      error("start", *refusal);
    }
  } else if (type == "stop") {
    pendingStop_ = true;
    if (!commands_.stopNow()) {
      pendingStop_ = false;
      error("stop", "Not recording");
    }
  } else {
    error(platform::excerpt(type), "Unknown command " + platform::excerpt(type));
  }
}

OrderedJson RPCServer::sources(CaptureSystem& devices,
                               const std::function<std::vector<platform::DisplayInfo>()>& listDisplays) {
  OrderedJson displays = OrderedJson::array();
  for (const auto& d : listDisplays ? listDisplays() : std::vector<platform::DisplayInfo>{}) {
    displays.push_back({{"id", d.id},
                        {"name", d.name},
                        {"width", int64_t(d.bounds.width * d.scale)},
                        {"height", int64_t(d.bounds.height * d.scale)},
                        {"x", int64_t(d.bounds.x)},
                        {"y", int64_t(d.bounds.y)},
                        {"scaleFactor", d.scale}});
  }
  auto listed = [](const std::vector<CaptureDevice>& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& d : list) out.push_back({{"id", d.uniqueID}, {"name", d.localizedName}});
    return out;
  };
  return {{"type", "sources"},
          {"displays", displays},
          {"windows", OrderedJson::array()},
          {"cameras", listed(CameraMicSource::cameras(devices))},
          {"microphones", listed(CameraMicSource::microphones(devices))}};
}

void RPCServer::shutdown() {
  // The process ends by _exit, which would leave the reader thread behind unjoined.
  stopReading();
  // The editor has gone: it hears no more of the take, only why it could not be saved.
  listening_.clear();
  quitWatch_ =
      quitAfterTake(controller_, options_.exit, [this](const std::string& message) { error("stop", message); });
}

std::vector<platform::Subscription> quitAfterTake(RecorderController& controller, std::function<void(int)> exit,
                                                  std::function<void(const std::string&)> onFailure) {
  using Phase = RecorderController::Phase;
  const Phase phase = controller.phase();
  if (phase != Phase::rolling && phase != Phase::finalizing) {
    if (phase != Phase::idle) controller.dismiss();  // no prepared take is left behind
    exit(0);
    return {};
  }
  trace("quitting once the take is saved");
  std::vector<platform::Subscription> waiting;
  waiting.push_back(controller.events().finalized.subscribe([exit](const RecorderController::Finalized&) { exit(0); }));
  waiting.push_back(controller.events().failed.subscribe([exit, onFailure](const RecorderController::Failure& failure) {
    if (onFailure) onFailure(failure.message);
    exit(1);
  }));
  if (phase == Phase::rolling) controller.stop();
  return waiting;
}

}  // namespace recorder
