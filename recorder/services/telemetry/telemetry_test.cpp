// Analytics against a local stub of the analytics service, and the crash and hang reports of
// earlier runs turned into events once.
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/files/files.h"
#include "platform/desktop/crash_reporter.h"
#include "recorder/services/telemetry/analytics.h"
#include "recorder/services/telemetry/crash_reports.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using testing_support::HttpTestServer;
using testing_support::TempDir;
using testing_support::waitUntil;

// Every event's request has ended before the program does.
class DrainedAtTheEnd : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(platform::BackgroundWork::shared().drain(std::chrono::seconds(60))); }
};
const auto* const kDrained = ::testing::AddGlobalTestEnvironment(new DrainedAtTheEnd);

struct Stub {
  HttpTestServer server{[](const HttpTestServer::Request&) { return HttpTestServer::Response{200, {}, "{}"}; }};
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server.requests()) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
};

Analytics::Configuration configuration(const Stub& stub, const fs::path& data, bool optIn = true) {
  std::vector<std::string> args = {"OrvantaRecorder"};
  if (optIn) args.push_back("--analytics");
  return {.arguments = args,
          .baseURL = stub.server.url(""),
          .projectKey = "phc_TestKeyTestKeyTestKeyTestKeyTestKeyTestKeyTe",
          .dataFolder = data,
          .appVersion = "0.1.0"};
}

// A later event sent with analytics on: once it has arrived, an earlier event that was going to
// be sent would have been sent too (capture decides synchronously).
void sendMarker(Stub& stub, const fs::path& data) {
  Analytics::service(configuration(stub, data))->capture("marker", {});
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& e : stub.events())
          if (e["event"] == "marker") return true;
        return false;
      },
      60));
}

TEST(AnalyticsTest, SendsTheEnvelopeWithCommonPropertiesAndOneInstallID) {
  TempDir dir;
  Stub stub;
  const auto data = dir.path() / "data";
  auto analytics = Analytics::service(configuration(stub, data));
  analytics->capture("app_launched", {});
  analytics->capture("recording_stopped", {{"app", std::string("editor")},
                                           {"distinct_id", std::string("mine")},
                                           {"frames", int64_t(90)},
                                           {"duration_s", 3.5},
                                           {"camera", true}});
  ASSERT_TRUE(waitUntil([&] { return stub.events().size() == 2; }, 60));
  for (const auto& r : stub.server.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/i/v0/e/");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  const std::string id = platform::readFile(data / "install-id");
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  for (const auto& e : stub.events()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : e.items()) keys.push_back(key);
    EXPECT_THAT(keys, testing::UnorderedElementsAre("api_key", "event", "properties", "timestamp"));
    EXPECT_EQ(e["api_key"], "phc_TestKeyTestKeyTestKeyTestKeyTestKeyTestKeyTe");
    EXPECT_THAT(e["timestamp"].get<std::string>(), testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
    const auto& p = e["properties"];
    EXPECT_EQ(p["distinct_id"], id);
    EXPECT_EQ(p["$lib"], "reelhouse-mac");
    EXPECT_EQ(p["app_version"], "0.1.0");
    EXPECT_TRUE(p["os_version"].is_string());
    if (e["event"] == "recording_stopped") {
      EXPECT_EQ(p["app"], "editor");  // the caller's value wins
      EXPECT_EQ(p["frames"], 90);
      EXPECT_EQ(p["duration_s"], 3.5);
      EXPECT_EQ(p["camera"], true);
    } else {
      EXPECT_EQ(p["app"], "mac");
    }
  }
  // A later launch keeps the stored id.
  stub.server.clearRequests();
  Analytics::service(configuration(stub, data))->capture("app_launched", {});
  ASSERT_TRUE(waitUntil([&] { return stub.events().size() == 1; }, 60));
  EXPECT_EQ(stub.events()[0]["properties"]["distinct_id"], id);
}

TEST(AnalyticsTest, StoredInstallIDIsTrimmedAndNotRewritten) {
  TempDir dir;
  Stub stub;
  fs::create_directories(dir.path());
  platform::atomicWrite(dir.path() / "install-id", "  abc-123 \n");
  Analytics::service(configuration(stub, dir.path()))->capture("app_launched", {});
  ASSERT_TRUE(waitUntil([&] { return stub.events().size() == 1; }, 60));
  EXPECT_EQ(stub.events()[0]["properties"]["distinct_id"], "abc-123");
  EXPECT_EQ(platform::readFile(dir.path() / "install-id"), "  abc-123 \n");
}

TEST(AnalyticsTest, SwitchesThatTurnItOff) {
  struct Case {
    const char* name;
    bool optIn;
    const char* environment;    // REELHOUSE_ANALYTICS, null: unset
    const char* analyticsJson;  // null: no file
    bool sends;
  };
  const Case cases[] = {
      {"no --analytics", false, nullptr, "{\"enabled\": true}", false},
      {"environment 0", true, "0", nullptr, false},
      {"environment false", true, "false", nullptr, true},
      {"file false", true, nullptr, "{\"enabled\": false}", false},
      {"file 0", true, nullptr, "{\"enabled\": 0}", false},
      {"file string", true, nullptr, "{\"enabled\": \"no\"}", true},
      {"file null", true, nullptr, "{\"enabled\": null}", true},
      {"file empty object", true, nullptr, "{}", true},
      {"file not JSON", true, nullptr, "enabled=false", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Stub stub;
    const auto data = dir.path() / "data";
    if (c.analyticsJson) {
      fs::create_directories(data);
      platform::atomicWrite(data / "analytics.json", c.analyticsJson);
    }
    if (c.environment) setenv("REELHOUSE_ANALYTICS", c.environment, 1);
    Analytics::service(configuration(stub, data, c.optIn))->capture("app_launched", {});
    unsetenv("REELHOUSE_ANALYTICS");
    if (!c.sends) {
      EXPECT_FALSE(fs::exists(data / "install-id"));
    }
    if (!c.analyticsJson && !c.sends) {
      EXPECT_FALSE(fs::exists(data));
    }
    auto launched = [&] {
      int n = 0;
      for (const auto& e : stub.events()) n += e["event"] == "app_launched";
      return n;
    };
    if (c.sends) {
      EXPECT_TRUE(waitUntil([&] { return launched() == 1; }, 60));
    } else {
      sendMarker(stub, dir.path() / "marker");
      EXPECT_EQ(launched(), 0);
    }
  }
}

TEST(AnalyticsTest, EditingTheFileAppliesFromTheNextEvent) {
  TempDir dir;
  Stub stub;
  auto analytics = Analytics::service(configuration(stub, dir.path()));
  platform::atomicWrite(dir.path() / "analytics.json", "{\"enabled\": false}");
  analytics->capture("first", {});
  platform::atomicWrite(dir.path() / "analytics.json", "{\"enabled\": true}");
  analytics->capture("second", {});
  ASSERT_TRUE(waitUntil([&] { return stub.events().size() == 1; }, 60));
  sendMarker(stub, dir.path() / "marker");
  EXPECT_EQ(stub.events()[0]["event"], "second");
}

// Records the events it is given.
class RecordingAnalytics final : public Analytics {
 public:
  void capture(const std::string& event, const AnalyticsProperties& properties) override {
    events.emplace_back(event, properties);
  }
  std::vector<std::pair<std::string, AnalyticsProperties>> events;
};

// A child that installs the handler and crashes; returns how it ended.
int crashChild(const fs::path& folder, void (*crash)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    platform::CrashReporter::install(folder, {"1.2.3", "45"});
    crash();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashReportsTest, ACrashLeavesOneReportThatIsHandedOverOnce) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
  };
  const Case cases[] = {
      // A store into a page without access: a real fault, but no undefined behaviour for a
      // sanitizer to stop at first.
      {"bad address",
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       },
       SIGSEGV},
      {"abort", [] { abort(); }, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int status = crashChild(dir.path(), c.crash);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);  // the handler lets the signal end the process

    auto reports = platform::CrashReporter::readReports(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].signal, c.signal);
    EXPECT_EQ(reports[0].version, "1.2.3");
    ASSERT_TRUE(reports[0].stack.has_value());
    EXPECT_NE(reports[0].stack->find("telemetry_test"), std::string::npos) << *reports[0].stack;

    RecordingAnalytics analytics;
    EXPECT_EQ(CrashReports::deliver(analytics, dir.path()), 1);
    ASSERT_EQ(analytics.events.size(), 1u);
    EXPECT_EQ(analytics.events[0].first, "app_crashed");
    auto& p = analytics.events[0].second;
    EXPECT_EQ(std::get<int64_t>(p["signal"]), c.signal);
    EXPECT_EQ(std::get<int64_t>(p["exception_type"]), -1);
    EXPECT_EQ(std::get<std::string>(p["crashed_version"]), "1.2.3");
    EXPECT_EQ(std::get<std::string>(p["crashed_build"]), "45");
    EXPECT_FALSE(std::get<std::string>(p["termination_reason"]).empty());
    EXPECT_EQ(std::get<std::string>(p["vm_region"]).empty(), c.signal != SIGSEGV);

    // Handed over: a later launch sends nothing, and the folder holds nothing.
    RecordingAnalytics later;
    EXPECT_EQ(CrashReports::deliver(later, dir.path()), 0);
    EXPECT_TRUE(later.events.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(CrashReportsTest, ReportsGoOnceEvenWhenAnalyticsIsOff) {
  TempDir dir;
  ASSERT_TRUE(WIFSIGNALED(crashChild(dir.path(), [] { raise(SIGBUS); })));
  auto off = Analytics::disabled();
  EXPECT_EQ(CrashReports::deliver(*off, dir.path()), 1);
  RecordingAnalytics later;
  CrashReports::deliver(later, dir.path());
  EXPECT_TRUE(later.events.empty());
}

TEST(CrashReportsTest, AMainLoopThatStandsStillLeavesAHangReport) {
  TempDir dir;
  platform::MainLoop loop;
  platform::HangWatchdog watchdog(loop, dir.path(), {"1", "2"}, std::chrono::milliseconds(200));
  // The loop's work blocks until the watchdog has written its report.
  loop.async([&] {
    waitUntil([&] { return !platform::CrashReporter::readReports(dir.path()).empty(); }, 60);
    loop.quit();
  });
  loop.run();
  auto reports = platform::CrashReporter::readReports(dir.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, platform::CrashReport::Kind::hang);
  ASSERT_TRUE(reports[0].hangMs.has_value());
  EXPECT_GT(*reports[0].hangMs, 200);
  RecordingAnalytics analytics;
  CrashReports::deliver(analytics, dir.path());
  ASSERT_EQ(analytics.events.size(), 1u);
  EXPECT_EQ(analytics.events[0].first, "app_hung");
}

TEST(CrashReportsTest, PropertiesOfWrittenReports) {
  struct Case {
    const char* name;
    std::string text;
    std::string event;
    AnalyticsProperties expected;  // besides the four identity keys
    std::optional<size_t> stackLength;
  };
  const std::string longStack(30'000, 'x');
  const Case cases[] = {
      {"hang",
       "kind=hang\nhang_ms=2500\nversion=1\nbuild=2\nos=Linux 6\nplatform=x86_64\n",
       "app_hung",
       {{"hang_ms", int64_t(2500)}},
       std::nullopt},
      {"crash without signal",
       "kind=crash\nversion=1\nbuild=2\nos=Linux 6\nplatform=x86_64\n",
       "app_crashed",
       {{"signal", int64_t(-1)},
        {"exception_code", int64_t(-1)},
        {"exception_type", int64_t(-1)},
        {"termination_reason", std::string()},
        {"vm_region", std::string()}},
       std::nullopt},
      {"long stack",
       "kind=crash\nsignal=11\ncode=1\naddress=0x10\nversion=1\nbuild=2\nos=Linux 6\nplatform=x86_64\nstack:\n" +
           longStack,
       "app_crashed",
       {{"signal", int64_t(11)},
        {"exception_code", int64_t(1)},
        {"exception_type", int64_t(-1)},
        {"termination_reason", std::string("SIGSEGV: Segmentation fault")},
        {"vm_region", std::string("fault address 0x10")}},
       12'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    platform::atomicWrite(dir.path() / "crash-1-2.report", c.text);
    RecordingAnalytics analytics;
    ASSERT_EQ(CrashReports::deliver(analytics, dir.path()), 1);
    ASSERT_EQ(analytics.events.size(), 1u);
    EXPECT_EQ(analytics.events[0].first, c.event);
    auto p = analytics.events[0].second;
    EXPECT_EQ(std::get<std::string>(p["crashed_version"]), "1");
    EXPECT_EQ(std::get<std::string>(p["crashed_build"]), "2");
    EXPECT_EQ(std::get<std::string>(p["os"]), "Linux 6");
    EXPECT_EQ(std::get<std::string>(p["platform"]), "x86_64");
    for (const auto& [key, value] : c.expected) EXPECT_EQ(p[key], value) << key;
    if (c.stackLength) {
      EXPECT_EQ(std::get<std::string>(p["stack"]).size(), *c.stackLength);
    } else {
      EXPECT_FALSE(p.contains("stack"));
    }
  }
}

}  // namespace
}  // namespace recorder
