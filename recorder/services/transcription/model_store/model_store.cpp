#include "recorder/services/transcription/model_store/model_store.h"

#include <chrono>

#include "platform/core/error.h"
#include "platform/core/files/files.h"
#include "platform/core/concurrency/main_loop.h"
#include "recorder/base/foundation/trace.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

// The product's model server.
constexpr const char* kModelServer = "https://models.orvanta.app";

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

}  // namespace

ModelStore::ModelStore(platform::Executor& main, Options options)
    : options_(std::move(options)), client_(options_.http), life_(main) {}

ModelStore::~ModelStore() {
  life_.end();
  for (auto& [id, task] : running_) task.cancel->store(true);
  for (auto& [id, task] : running_)
    if (task.thread.joinable()) task.thread.join();
  for (auto& [n, thread] : refreshes_) thread.join();
}

ModelStore& ModelStore::shared() {
  platform::requireThreading(platform::MainLoop::current() != nullptr, "ModelStore::shared needs the main loop");
  static ModelStore store(*platform::MainLoop::current());
  return store;
}

std::string ModelStore::defaultManifestURL() { return std::string(kModelServer) + "/models/manifest.json"; }

fs::path ModelStore::defaultModelsFolder() { return platform::dataFolder() / "Models"; }

std::optional<fs::path> ModelStore::installedURL(const std::string& id, const fs::path& modelsFolder) {
  if (!platform::isPlainFileName(id)) return std::nullopt;
  const fs::path folder = modelsFolder / id;
  std::error_code ec;
  if (!fs::exists(folder / ".version", ec)) return std::nullopt;
  return folder;
}

std::optional<std::string> ModelStore::installedVersion(const std::string& id, const fs::path& modelsFolder) {
  if (!platform::isPlainFileName(id)) return std::nullopt;
  try {
    return trimmed(platform::readFile(modelsFolder / id / ".version"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ModelStore::isCurrent(const Manifest::Model& model) const {
  return installedVersion(model.id, options_.modelsFolder) == trimmed(model.version);
}

void ModelStore::setState(const std::string& id, State state) {
  auto all = states.get();
  all[id] = std::move(state);
  states.set(std::move(all));
}

ModelStore::State ModelStore::state(const std::string& id) const {
  const auto all = states.get();
  if (const auto it = all.find(id); it != all.end()) return it->second;
  if (installedURL(id, options_.modelsFolder)) return State::ready();
  if (!manifest.get()) return State::unknown();
  return State::unavailable();
}

void ModelStore::refreshAndDownload(std::function<void()> done) {
  refresh([this, done = std::move(done)] {
    if (const auto m = manifest.get())
      for (const auto& model : m->models) ensure(model.id);
    if (done) done();
  });
}

void ModelStore::refresh(std::function<void()> done) {
  const uint64_t n = nextRefresh_++;
  refreshes_[n] = std::thread([this, n, done = std::move(done)] {
    const fs::path cache = options_.modelsFolder / "manifest.json";
    std::optional<Manifest> result;
    try {
      auto config = options_.http;
      config.timeoutSeconds = 15;
      const platform::HttpClient client(config);
      const auto response = client.get({options_.manifestURL, {{"Accept", "application/json"}}, std::nullopt});
      if (response.status != 200) {
        trace("Model manifest: HTTP " + std::to_string(response.status));
      } else {
        std::string error;
        result = Manifest::decode(response.body, &error);
        if (!result) {
          trace("Model manifest unavailable: " + error);
        } else {
          try {
            fs::create_directories(options_.modelsFolder);
            platform::atomicWrite(cache, response.body);
          } catch (const std::exception&) {
            // The cache only helps the next start when the server is away.
          }
        }
      }
    } catch (const std::exception& e) {
      trace(std::string("Model manifest unavailable: ") + e.what());
    }
    if (!result) {
      try {
        result = Manifest::decode(platform::readFile(cache));
      } catch (const std::exception&) {
      }
    }
    if (!result) result = Manifest{};
    life_.async([this, n, done, result = std::move(*result)] {
      refreshes_[n].join();  // it has posted its last word
      refreshes_.erase(n);
      manifest.set(result);
      auto all = states.get();
      for (const auto& model : result.models) {
        if (running_.count(model.id)) continue;
        if (const auto reason = model.unsafeReason())
          all[model.id] = State::failed("Refused manifest entry: " + *reason);
        else all[model.id] = isCurrent(model) ? State::ready() : State::missing(model.totalBytes());
      }
      states.set(std::move(all));
      if (done) done();
    });
  });
}

void ModelStore::ensure(const std::string& id) {
  const auto current = manifest.get();
  const Manifest::Model* listed = current ? current->find(id) : nullptr;
  if (running_.count(id) || !listed) {
    if (current && !listed && !running_.count(id) && !installedURL(id, options_.modelsFolder))
      setState(id, State::unavailable());
    return;
  }
  const Manifest::Model model = *listed;
  if (const auto reason = model.unsafeReason()) {
    // Nothing of such an entry is ever written.
    trace("Model " + id + " refused: " + *reason);
    setState(id, State::failed("Refused manifest entry: " + *reason));
    return;
  }
  if (isCurrent(model)) {
    setState(id, State::ready());
    return;
  }
  const int64_t total = model.totalBytes();
  setState(id, State::downloading(0, total));
  Task& task = running_[id];
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  task.thread = std::thread([this, model, total, cancel = task.cancel] {
    const auto start = std::chrono::steady_clock::now();
    auto post = [&](std::function<void(ModelStore&)> change) {
      life_.async([this, change = std::move(change)] { change(*this); });
    };
    const auto progress = [&](int64_t received) {
      post([id = model.id, received, total](ModelStore& store) {
        if (store.state(id).kind == State::Kind::downloading) store.setState(id, State::downloading(received, total));
      });
    };
    const auto verifying = [&] {
      post([id = model.id](ModelStore& store) { store.setState(id, State::verifying()); });
    };
    try {
      install(model, options_.manifestURL, options_.modelsFolder, client_, progress, verifying, cancel.get());
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      trace("Model " + model.id + " v" + model.version + " installed in " + std::to_string(seconds.count()) + " s");
      post([id = model.id](ModelStore& store) {
        store.setState(id, State::ready());
        store.finishTask(id);
      });
    } catch (const std::exception& e) {
      trace("Model " + model.id + " download failed: " + e.what());
      post([id = model.id, message = std::string(e.what())](ModelStore& store) {
        store.setState(id, State::failed(message));
        store.finishTask(id);
      });
    }
  });
}

void ModelStore::finishTask(const std::string& id) {
  const auto it = running_.find(id);
  if (it == running_.end()) return;
  if (it->second.thread.joinable()) it->second.thread.join();  // it has posted its last word
  running_.erase(it);
}

}  // namespace recorder
