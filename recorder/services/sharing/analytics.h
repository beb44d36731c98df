// Analytics: the recorder's usage events. `capture` sends one named event (snake case) with
// properties (snake-case names; string, integer, floating-point or Boolean values). It returns
// at once and never fails towards the caller: delivery is fire-and-forget.
//
// The controller and the other recorder parts receive an `Analytics` by injection. `service()`
// is the program's: analytics is opt-in per launch ("--analytics") and needs the service's base
// URL and project key from the settings; REELHOUSE_ANALYTICS=0 or "analytics.json" holding
// {"enabled": false} in the data folder turns it off again (read at every event). Each event is
// one POST of {"api_key", "event", "properties", "timestamp"} to <base URL>/i/v0/e/, sent on a
// thread of the process's background work (platform::BackgroundWork, drained at exit); the reply
// is not read and failures are dropped. The properties carry the installation's anonymous id
// ("distinct_id", kept in "install-id" in the data folder, made at the first event actually sent)
// and "$lib", "app", "app_version", "os_version".
// `disabled()` sends nothing.
//
// Threading: `capture` may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace recorder {

using AnalyticsValue = std::variant<std::string, int64_t, double, bool>;
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual void capture(const std::string& event, const AnalyticsProperties& properties) = 0;

  // Sends nothing.
  static std::shared_ptr<Analytics> disabled();

  struct Configuration {
    std::vector<std::string> arguments;  // the command line, program first
    std::string baseURL;                 // the setting "analyticsBaseURL"
    std::string projectKey;              // the setting "analyticsProjectKey"; empty: off
    std::filesystem::path dataFolder;    // holds "analytics.json" and "install-id"
    std::string appVersion;
    // The settings from the user defaults, the data folder of the process.
    static Configuration standard(std::vector<std::string> arguments, std::string appVersion);
  };
  static std::shared_ptr<Analytics> service(Configuration configuration);
};

}  // namespace recorder
