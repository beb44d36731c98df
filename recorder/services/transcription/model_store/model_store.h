// ModelStore: the recorder's models that come from the product's model manifest (a JSON list of
// models, each a set of files with sizes and SHA-256 digests), installed under
// "Library/Application Support/Reelhouse/Models". It reads the manifest (falling back to the last
// good copy, "manifest.json"), publishes a state per model id, and runs one background download
// and verified install per model that is missing or outdated.
//
//   platform::MainLoop loop;
//   recorder::ModelStore store(loop);
//   auto sub = store.states.subscribe(loop, [](const auto& states) { ... });
//   store.refreshAndDownload();
//
// Folder layout: "<id>/" an installed model with its files and ".version" (the version, no line
// end); ".staging/<id>-<version>/" an install in progress, kept between attempts, holding the
// verified files with empty "<path>.ok" markers and the partial download "<path>.part".
//
// Threading: the store lives on the main executor given at construction: `refresh`,
// `refreshAndDownload`, `ensure` and `state` are called there, and the published values change
// there. The manifest request and the installs run on threads of their own and report back by
// posting to that executor. Destroying the store cancels running installs and waits for them.
// Errors: none are thrown to callers; a failed install becomes `State::failed(description)` and a
// trace line, an unreadable manifest a trace line and the cached (or an empty) manifest.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/concurrency/lifetime.h"
#include "platform/core/concurrency/executor.h"
#include "platform/core/concurrency/observable.h"
#include "platform/net/http_client.h"

namespace recorder {

class ModelStore {
 public:
  struct Manifest {
    struct File {
      std::string path;
      int64_t size = 0;  // 0: unknown, no length check
      std::string sha256;
      std::optional<std::string> url;
      bool operator==(const File&) const = default;
    };
    struct Model {
      std::string id;
      std::string name;
      std::string version;
      std::vector<File> files;
      bool operator==(const Model&) const = default;
      int64_t totalBytes() const;
      // Why the entry could write outside its folder (an id or version that is not one plain
      // path component, a file path that is absolute, empty or climbs with ".."), or nothing.
      std::optional<std::string> unsafeReason() const;
    };
    std::vector<Model> models;
    bool operator==(const Manifest&) const = default;

    // Nothing when `text` is not a manifest (a required key missing or of another type); then
    // `error` says why.
    static std::optional<Manifest> decode(std::string_view text, std::string* error = nullptr);
    std::string encode() const;
    const Model* find(const std::string& id) const;
  };

  struct State {
    enum class Kind { missing, downloading, failed, unknown, unavailable, verifying, ready };
    Kind kind = Kind::unknown;
    int64_t received = 0;  // downloading: bytes so far; missing: the model's bytes
    int64_t total = 0;     // downloading
    std::string message;   // failed
    static State missing(int64_t bytes) { return {Kind::missing, bytes, 0, {}}; }
    static State downloading(int64_t received, int64_t total) { return {Kind::downloading, received, total, {}}; }
    static State failed(std::string message) { return {Kind::failed, 0, 0, std::move(message)}; }
    static State unknown() { return {}; }
    static State unavailable() { return {Kind::unavailable, 0, 0, {}}; }
    static State verifying() { return {Kind::verifying, 0, 0, {}}; }
    static State ready() { return {Kind::ready, 0, 0, {}}; }
    bool operator==(const State&) const = default;
    // "ready", "missing (<n> bytes)", "downloading <r> of <t> bytes", "failed: <message>", …
    std::string description() const;
  };

  // An error with a text of its own (a bad URL, a checksum mismatch, a wrong length).
  struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  struct Options {
    std::string manifestURL = defaultManifestURL();
    std::filesystem::path modelsFolder = defaultModelsFolder();
    platform::HttpClient::Configuration http{};
  };

  explicit ModelStore(platform::Executor& main) : ModelStore(main, Options{}) {}
  ModelStore(platform::Executor& main, Options options);
  ~ModelStore();
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  // The process's store on the main loop, made on first use (from the main loop's thread).
  static ModelStore& shared();
  // The model server's origin followed by "/models/manifest.json".
  static std::string defaultManifestURL();
  static std::filesystem::path defaultModelsFolder();

  // The manifest in use: nothing until the first refresh ends, then never nothing.
  platform::Observable<std::optional<Manifest>> manifest;
  // The published state of each model id.
  platform::Observable<std::map<std::string, State>> states;

  // Loads the manifest, then ensures every listed model; `done` runs on the main executor once
  // the downloads have been started.
  void refreshAndDownload(std::function<void()> done = {});
  // Loads the manifest and publishes it and the states of the listed models; `done` follows.
  void refresh(std::function<void()> done = {});
  // Starts the download and install of one model unless it is current or already running.
  void ensure(const std::string& id);
  State state(const std::string& id) const;
  bool isRunning(const std::string& id) const { return running_.count(id) != 0; }

  const Options& options() const { return options_; }

  // The model's folder when its ".version" exists there (ids that are not one plain path
  // component are never installed).
  static std::optional<std::filesystem::path> installedURL(
      const std::string& id, const std::filesystem::path& modelsFolder = defaultModelsFolder());
  // The ".version" content with white space trimmed at both ends, or nothing.
  static std::optional<std::string> installedVersion(const std::string& id,
                                                     const std::filesystem::path& modelsFolder = defaultModelsFolder());
  // The file's SHA-256 as 64 lower-case hexadecimal digits (read 8 MiB at a time).
  static std::string sha256(const std::filesystem::path& file);

  // Downloads, verifies and installs one model into `modelsFolder` (throws on the first error).
  // `progress` gets the model's bytes fetched so far, `verifying` is called before each hash;
  // both from the calling thread. Setting `cancel` ends the current transfer with an error.
  static void install(const Manifest::Model& model, const std::string& manifestURL,
                      const std::filesystem::path& modelsFolder, const platform::HttpClient& client,
                      const std::function<void(int64_t)>& progress, const std::function<void()>& verifying,
                      const std::atomic<bool>* cancel = nullptr);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::thread thread;
  };
  void setState(const std::string& id, State state);
  void finishTask(const std::string& id);
  bool isCurrent(const Manifest::Model& model) const;

  Options options_;
  platform::HttpClient client_;
  std::map<std::string, Task> running_;        // main executor only
  std::map<uint64_t, std::thread> refreshes_;  // manifest requests, main executor only
  uint64_t nextRefresh_ = 0;
  // The threads' answers reach the store on the main executor while it exists; ended first thing
  // in the destructor, which then joins the threads.
  platform::Lifetime life_;
};

// One file transfer into "<destination>.part", resuming from the partial file's length with an
// open-ended Range request. A 200 answer restarts the file, 206 appends, 416 ends without a
// body; on a complete transfer of the expected length the partial file becomes `destination`.
// A partial file longer than `expected`, or a finished one of another length, is deleted so the
// file is fetched again from its first byte (now, or on the next attempt).
class RangeDownload {
 public:
  static void fetch(const std::string& url, const std::filesystem::path& destination, int64_t expected,
                    const std::function<void(int64_t)>& progress, const platform::HttpClient& client,
                    const std::atomic<bool>* cancel = nullptr);
};

}  // namespace recorder
