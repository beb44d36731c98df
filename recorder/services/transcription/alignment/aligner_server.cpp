#include "recorder/services/transcription/alignment/aligner_server.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "platform/core/data/uuid.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

std::string plainText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "?";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// One request line. Kept out of coroutines: GCC 12 destroys the temporaries of an initializer
// list inside a coroutine twice.
std::string requestLine(const std::string& id, const fs::path& wav, const WordAligner::Words& words) {
  nlohmann::json request{
      {"id", id}, {"wav", wav.string()}, {"words", nlohmann::json::parse(WordAligner::wordsJson(words))}};
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

struct RemovedFile {
  fs::path path;
  ~RemovedFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

}  // namespace

AlignerServer& AlignerServer::shared() {
  static AlignerServer* server = new AlignerServer(Environment{});  // its child may outlive any scope
  return *server;
}

AlignerServer::AlignerServer(Environment environment) : env_(std::move(environment)) {
  if (!env_.trace) env_.trace = [](std::string_view m) { trace(m); };
}

AlignerServer::~AlignerServer() {
  queue_.sync([this] {
    life_.end();
    if (process_) process_->kill();
  });
  for (auto& reader : readers_) reader.join();
}

platform::Task<> AlignerServer::start() {
  co_await platform::resumeOn(queue_);
  startChild();
}

void AlignerServer::startChild() {
  if (process_) return;
  const auto uv = env_.uvPath();
  const auto project = env_.alignerDir();
  if (!uv || !project) return;
  std::shared_ptr<platform::ChildProcess> child;
  try {
    child = platform::ChildProcess::spawn(*uv, WordAligner::uvArguments(*project, {"--serve"}),
                                          {.pipeInput = true, .pipeOutput = true});
  } catch (const std::exception& error) {
    env_.trace(std::string("Aligner server failed to start: ") + error.what());
    return;
  }
  process_ = child;
  const uint64_t generation = ++generation_;
  ready_ = false;
  startedAt_ = std::chrono::steady_clock::now();
  // The reader hands every chunk of output to the actor; at the end of the output it waits for
  // the child's exit there, after the chunks it has handed on.
  readers_.emplace_back([this, child, generation] {
    char chunk[65536];
    while (true) {
      const ssize_t n = ::read(child->stdoutFd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      life_.async(
          [this, generation, data = std::string(chunk, static_cast<size_t>(n))] { received(generation, data); });
    }
    life_.async([this, child, generation] {
      life_.spawn([](AlignerServer* self, std::shared_ptr<platform::ChildProcess> c, uint64_t g) -> platform::Task<> {
        co_await c->exited();
        self->died(g);
      }(this, child, generation));
    });
  });
}

void AlignerServer::received(uint64_t generation, std::string data) {
  if (generation != generation_ || data.empty()) return;
  buffer_ += data;
  size_t end;
  while ((end = buffer_.find('\n')) != std::string::npos) {
    const std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    const std::optional<nlohmann::json> reply = platform::parseJson(line);
    if (!reply || !reply->is_object()) continue;
    const nlohmann::json& object = *reply;
    if (auto r = object.find("ready"); r != object.end() && r->is_boolean() && r->get<bool>()) {
      ready_ = true;
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_).count();
      env_.trace("Aligner ready (" + plainText(object, "model") + " on " + plainText(object, "device") + ") in " +
                 std::to_string(ms) + " ms");
      for (auto& [id, waiter] : std::exchange(readyWaiters_, {})) waiter->fulfil(true);
    } else if (auto id = object.find("id"); id != object.end() && id->is_string()) {
      auto it = pending_.find(id->get<std::string>());
      if (it == pending_.end()) continue;
      const auto waiter = it->second;
      pending_.erase(it);
      auto words = object.find("words");
      waiter->fulfil(words != object.end() ? WordAligner::externalTimes(*words) : Reply{});
    }
  }
}

void AlignerServer::died(uint64_t generation) {
  if (generation != generation_) return;
  env_.trace("Aligner server exited");
  process_.reset();
  ready_ = false;
  // A line the child left unfinished belongs to it alone.
  buffer_.clear();
  for (auto& [id, waiter] : std::exchange(readyWaiters_, {})) waiter->fulfil(false);
  for (auto& [id, waiter] : std::exchange(pending_, {})) waiter->fulfil(Reply{});
}

platform::Task<bool> AlignerServer::waitReady(double seconds) {
  auto waiter = std::make_shared<platform::detail::SharedState<bool>>();
  const uint64_t id = nextWaiter_++;
  readyWaiters_[id] = waiter;
  life_.asyncAfter(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)), [this, id] {
    auto it = readyWaiters_.find(id);
    if (it == readyWaiters_.end()) return;
    auto w = it->second;
    readyWaiters_.erase(it);
    w->fulfil(false);
  });
  const platform::TaskHandle<bool> handle(waiter);
  const bool ready = co_await handle.value();
  co_return ready;
}

platform::Task<std::optional<WordAligner::Words>> AlignerServer::align(WordAligner::Words words,
                                                                       std::vector<float> samples) {
  co_await platform::resumeOn(queue_);
  startChild();
  if (!ready_) {
    if (!process_) co_return std::nullopt;
    if (!co_await waitReady(env_.readySeconds)) co_return std::nullopt;
  }
  if (!process_ || process_->stdinFd() < 0) co_return std::nullopt;
  const std::string id = platform::randomUuid();
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  const RemovedFile wav{(ec ? fs::path("/tmp") : tmp) / ("reelhouse-align-" + id + ".wav")};
  {
    std::ofstream out(wav.path, std::ios::binary);
    const std::string data = WordAligner::wavData(samples);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) co_return std::nullopt;
  }
  const std::string line = requestLine(id, wav.path, words);

  auto reply = std::make_shared<platform::detail::SharedState<Reply>>();
  pending_[id] = reply;
  const std::shared_ptr<platform::ChildProcess> child = process_;
  if (!platform::writeAll(child->stdinFd(), line)) {
    pending_.erase(id);
    reply->fulfil(Reply{});
  }
  // A child that does not answer in time is stopped; its exit fails whatever else waits, and the
  // next request starts a new one.
  const double limit = env_.replySeconds(samples.size());
  life_.asyncAfter(std::chrono::nanoseconds(static_cast<int64_t>(limit * 1e9)), [this, id, reply, child, limit] {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second != reply) return;
    pending_.erase(it);
    env_.trace("Aligner server gave no reply in " + std::to_string(static_cast<int64_t>(limit)) + " s; stopping it");
    if (process_ == child) child->kill();
    reply->fulfil(Reply{});
  });
  const platform::TaskHandle<Reply> handle(reply);
  const Reply answer = co_await handle.value();
  if (!answer || answer->size() != words.size()) co_return std::nullopt;
  co_return WordAligner::merge(words, *answer);
}

}  // namespace recorder
