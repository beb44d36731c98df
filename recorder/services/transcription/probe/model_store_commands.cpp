// model-store: refreshes the manifest and installs its models as the recorder does at launch,
// printing every state change as "<id>: <state>"; exit 0 when every listed model is ready.
#include <cstdio>
#include <stdexcept>

#include "platform/core/concurrency/main_loop.h"
#include "recorder/services/transcription/model_store/model_store.h"
#include "recorder/services/transcription/probe/probe.h"

namespace recorder::probe {

int modelStore(const std::vector<std::string>& args) {
  ModelStore::Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--manifest-url" && i + 1 < args.size()) options.manifestURL = args[++i];
    else throw std::invalid_argument("unknown argument: " + args[i]);
  }
  platform::MainLoop loop;
  ModelStore store(loop, options);
  std::map<std::string, ModelStore::State> last;
  auto sub = store.states.subscribe(loop, [&](const std::map<std::string, ModelStore::State>& states) {
    for (const auto& [id, state] : states)
      if (!last.count(id) || !(last[id] == state)) std::printf("%s: %s\n", id.c_str(), state.description().c_str());
    std::fflush(stdout);
    last = states;
  });
  bool started = false;
  store.refreshAndDownload([&] { started = true; });
  const auto listed = [&] { return store.manifest.get().value_or(ModelStore::Manifest{}).models; };
  loop.runUntil(
      [&] {
        if (!started) return false;
        for (const auto& m : listed())
          if (store.isRunning(m.id)) return false;
        return true;
      },
      std::chrono::hours(24));
  loop.runUntilIdle();
  bool allReady = true;
  for (const auto& m : listed()) allReady = allReady && store.state(m.id) == ModelStore::State::ready();
  return allReady ? 0 : 1;
}

}  // namespace recorder::probe
