#include "recorder/services/telemetry/analytics.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/data/json.h"
#include "platform/core/files/files.h"
#include "platform/core/process/host_info.h"
#include "platform/core/files/user_defaults.h"
#include "platform/core/data/uuid.h"
#include "platform/core/time/wall_clock.h"
#include "platform/net/http_client.h"

namespace recorder {

namespace {

class DisabledAnalytics final : public Analytics {
 public:
  void capture(const std::string&, const AnalyticsProperties&) override {}
};

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return std::isspace(c); };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), space).base();
  return std::string(begin, end);
}

class ServiceAnalytics final : public Analytics {
 public:
  explicit ServiceAnalytics(Configuration configuration) : configuration_(std::move(configuration)) {
    const auto& host = platform::HostInfo::current();
    common_ = {{"$lib", std::string("reelhouse-mac")},
               {"app", std::string("mac")},
               {"app_version", configuration_.appVersion.empty() ? std::string("?") : configuration_.appVersion},
               {"os_version", host.osName + " " + host.osVersion}};
  }

  void capture(const std::string& event, const AnalyticsProperties& properties) override {
    if (!enabled()) return;
    AnalyticsProperties merged = common_;
    for (const auto& [key, value] : properties) merged[key] = value;
    merged["distinct_id"] = distinctID();
    nlohmann::json props = nlohmann::json::object();
    for (const auto& [key, value] : merged) std::visit([&](const auto& v) { props[key] = v; }, value);
    std::string body;
    try {
      body = nlohmann::json{{"api_key", configuration_.projectKey},
                            {"event", event},
                            {"properties", props},
                            {"timestamp", platform::formatIso8601Utc(std::chrono::system_clock::now())}}
                 .dump();
    } catch (const nlohmann::json::exception&) {
      return;  // text that is not UTF-8: the event is dropped
    }
    std::string url = configuration_.baseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/i/v0/e/";
    // Fire and forget: each event on its own thread, the reply and any failure unread.
    platform::BackgroundWork::shared().run("analytics", [url = std::move(url), body = std::move(body)] {
      try {
        platform::HttpClient({.timeoutSeconds = 10})
            .post({.url = url, .headers = {{"Content-Type", "application/json"}}}, body);
      } catch (...) {
      }
    });
  }

 private:
  bool enabled() const {
    const auto& args = configuration_.arguments;
    if (std::find(args.begin(), args.end(), "--analytics") == args.end() || configuration_.projectKey.empty())
      return false;
    if (const char* value = std::getenv("REELHOUSE_ANALYTICS"); value && std::string(value) == "0") return false;
    const std::optional<nlohmann::json> settings = platform::readJsonFile(configuration_.dataFolder / "analytics.json");
    if (!settings || !settings->is_object() || !settings->contains("enabled")) return true;
    const nlohmann::json& j = *settings;
    const auto& flag = j["enabled"];
    if (flag.is_boolean()) return flag.get<bool>();
    if (flag.is_number_integer() || flag.is_number_unsigned()) {
      const auto n = flag.get<int64_t>();
      if (n == 0 || n == 1) return n == 1;
    }
    if (flag.is_number_float()) {
      const double n = flag.get<double>();
      if (n == 0 || n == 1) return n == 1;
    }
    return true;
  }

  const std::string& distinctID() {
    std::call_once(idOnce_, [this] {
      const auto file = configuration_.dataFolder / "install-id";
      try {
        distinctID_ = trimmed(platform::readFile(file));
      } catch (...) {
      }
      if (!distinctID_.empty()) return;
      distinctID_ = platform::randomUuid(platform::LetterCase::Lower);
      try {
        std::filesystem::create_directories(configuration_.dataFolder);
        platform::atomicWrite(file, distinctID_);
      } catch (...) {
        // Not stored: this process keeps the id all the same.
      }
    });
    return distinctID_;
  }

  const Configuration configuration_;
  AnalyticsProperties common_;
  std::once_flag idOnce_;
  std::string distinctID_;
};

}  // namespace

std::shared_ptr<Analytics> Analytics::disabled() { return std::make_shared<DisabledAnalytics>(); }

std::shared_ptr<Analytics> Analytics::service(Configuration configuration) {
  return std::make_shared<ServiceAnalytics>(std::move(configuration));
}

Analytics::Configuration Analytics::Configuration::standard(std::vector<std::string> arguments,
                                                            std::string appVersion) {
  auto& defaults = platform::UserDefaults::standard();
  auto text = [&](const char* key) {
    auto value = defaults.value(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  return {.arguments = std::move(arguments),
          .baseURL = text("analyticsBaseURL"),
          .projectKey = text("analyticsProjectKey"),
          .dataFolder = platform::dataFolder(),
          .appVersion = std::move(appVersion)};
}

}  // namespace recorder
