#include "recorder/app/control/rpc_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/core/files/files.h"
#include "platform/core/data/json.h"
#include "platform/core/process/process.h"
#include "recorder/capture/devices/system_queries.h"
#include "recorder/core/controller/testing/controller_fixture.h"
#include "tests/support/wait.h"

namespace {

using platform::Json;
using recorder::RPCServer;
using recorder::testing::ControllerFixture;
using Phase = recorder::RecorderController::Phase;

// A line-protocol server on pipes: the test writes its standard input and reads its output.
struct Session {
  explicit Session(ControllerFixture& f) : f(f) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    inputWrite = in[1];
    outputRead = out[0];
    server = std::make_unique<RPCServer>(*f.controller,
                                         RPCServer::Options{in[0], out[1], f.devices, [this](int s) { status = s; }});
    inputRead = in[0];
    outputWrite = out[1];
    server->start();
  }
  ~Session() {
    server.reset();
    for (int fd : {inputRead, inputWrite, outputRead, outputWrite})
      if (fd >= 0) ::close(fd);
  }
  void send(const std::string& line) { ASSERT_TRUE(platform::writeAll(inputWrite, line + "\n")); }
  void closeInput() {
    ::close(inputWrite);
    inputWrite = -1;
  }
  // Every event written so far.
  std::vector<Json> events() {
    char buf[65536];
    for (ssize_t n; (n = ::read(outputRead, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    std::vector<Json> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(Json::parse(text.substr(start, end - start)));
    return out;
  }
  bool until(const std::function<bool()>& condition) { return f.until(condition); }
  // Sends a "start" with the webcam and feeds every source there is until the take rolls.
  void startWithWebcam() {
    send(R"({"type":"start","webcam":true})");
    ASSERT_TRUE(until([&] { return f.controller->phase() == Phase::warming; }));
    f.screenFrame();
    if (!f.system.cameras.empty()) f.cameraFrame();
    f.micAudio();
    ASSERT_TRUE(f.untilPhase(Phase::rolling));
  }

  ControllerFixture& f;
  std::unique_ptr<RPCServer> server;
  int inputRead = -1, inputWrite = -1, outputRead = -1, outputWrite = -1;
  std::optional<int> status;
  std::string text;
};

struct Script {
  std::string name;
  std::vector<std::string> input;
  std::vector<Json> events;
  int exit = 0;
};

std::vector<Script> readScripts() {
  const char* root = std::getenv("ORVANTA_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root ? root : ".") / "recorder/app/control/testdata/line_protocol.txt");
  std::vector<Script> scripts;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) scripts.push_back({line.substr(4)});
    else if (scripts.empty()) continue;
    else if (line.rfind("> ", 0) == 0) scripts.back().input.push_back(line.substr(2));
    else if (line.rfind("< ", 0) == 0) scripts.back().events.push_back(Json::parse(line.substr(2)));
    else if (line.rfind("exit ", 0) == 0) scripts.back().exit = std::stoi(line.substr(5));
  }
  return scripts;
}

TEST(RPCServer, ScriptedSessions) {
  auto scripts = readScripts();
  ASSERT_FALSE(scripts.empty());
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    ControllerFixture f(/*rpcMode=*/true);
    f.make();
    Session s(f);
    for (const auto& line : script.input) s.send(line);
    s.closeInput();
    ASSERT_TRUE(s.until([&] { return s.status.has_value(); }));
    EXPECT_EQ(*s.status, script.exit);
    EXPECT_EQ(s.events(), script.events);
    EXPECT_EQ(f.controller->phase(), Phase::idle);
  }
}

// A take from "start" to "finalized"; one saved without a speech model still names the path its
// transcript sidecar would have (the editor reads the field as a path), and no file is there.
TEST(RPCServer, ATakeFromStartToFinalized) {
  for (const bool model : {true, false}) {
    SCOPED_TRACE(model ? "with a speech model" : "without a speech model");
    ControllerFixture f(/*rpcMode=*/true);
    if (!model) f.transcriberMissing = "the speech model is not installed";
    auto& c = f.make();
    Session s(f);
    s.send(R"({"type":"start","webcam":true,"source":{"id":"7"},"systemAudio":"yes"})");
    ASSERT_TRUE(s.until([&] { return c.phase() == Phase::warming; }));
    // The choices became the saved settings: a string id and a non-Boolean are ignored.
    EXPECT_TRUE(c.settings().camera);
    EXPECT_TRUE(c.settings().microphone);
    EXPECT_FALSE(c.settings().systemAudio);
    f.screenFrame();
    f.cameraFrame();
    f.micAudio();
    ASSERT_TRUE(f.untilPhase(Phase::rolling));
    s.send(R"({"type":"stop"})");
    ASSERT_TRUE(s.until([&] { return c.phase() == Phase::finalizing; }));
    f.waitForSave();
    ASSERT_TRUE(s.until([&] { return s.events().size() >= 3; }));
    auto events = s.events();
    const std::string base = c.lastTake()->baseName;
    const std::string dir = f.dir().string();
    EXPECT_EQ(events[0], (Json{{"type", "ready"}}));
    EXPECT_EQ(events[1], (Json{{"type", "started"},
                               {"baseName", base},
                               {"outputDir", dir},
                               {"sources", {{"camera", true}, {"microphone", true}, {"systemAudio", false}}}}));
    const Json& done = events[2];
    EXPECT_EQ(done["type"], "finalized");
    EXPECT_EQ(done["baseName"], base);
    EXPECT_EQ(done["screen"], dir + "/" + base + ".mov");
    EXPECT_EQ(done["webcam"], dir + "/" + base + "_webcam.mov");
    EXPECT_TRUE(done["mergedPreview"].is_null());
    EXPECT_EQ(done["sync"], dir + "/" + base + "_sync.json");
    EXPECT_EQ(done["transcript"], dir + "/" + base + "_transcript.json");
    if (!model) {
      EXPECT_FALSE(std::filesystem::exists(f.dir() / (base + "_transcript.json")));
      EXPECT_TRUE(c.lastTake()->noTranscript);
    }
  }
}

// A "start" naming a display that is not connected is refused and stores nothing; the display
// that is there is taken and saved.
TEST(RPCServer, AStartNamingNoDisplayStoresNothing) {
  ControllerFixture f(/*rpcMode=*/true);
  auto& c = f.make();
  Session s(f);
  const auto before = c.settings();
  s.send(R"({"type":"start","source":{"id":4294967295}})");
  ASSERT_TRUE(s.until([&] { return s.events().size() >= 2; }));
  EXPECT_EQ(s.events()[1]["message"], "No display has the id 4294967295 (\"list-sources\" lists them).");
  EXPECT_EQ(c.phase(), Phase::idle);
  EXPECT_EQ(c.settings().displayID, before.displayID);
  const auto stored = f.defaults.value("recorderSettings");
  EXPECT_TRUE(!stored || stored->dump().find("4294967295") == std::string::npos) << stored->dump();
  s.send(R"({"type":"start","source":{"id":7}})");
  ASSERT_TRUE(s.until([&] { return c.phase() == Phase::warming; }));
  EXPECT_EQ(c.settings().displayID, 7u);
}

// A second "start" while the take rolls is answered "Already recording." and leaves the take
// alone; its choices are saved for the next take.
TEST(RPCServer, AStartWhileATakeRollsIsRefusedAndLeavesItAlone) {
  ControllerFixture f(/*rpcMode=*/true);
  auto& c = f.make();
  Session s(f);
  s.startWithWebcam();
  const std::string take = *c.currentBaseName();
  s.send(R"({"type":"start","webcam":false})");
  ASSERT_TRUE(s.until([&] { return s.events().size() >= 3; }));
  EXPECT_EQ(s.events()[2], (Json{{"type", "error"}, {"command", "start"}, {"message", "Already recording."}}));
  EXPECT_EQ(c.phase(), Phase::rolling);
  EXPECT_EQ(c.currentBaseName(), take);
  EXPECT_FALSE(c.settings().camera);
  s.send(R"({"type":"stop"})");
  ASSERT_TRUE(s.until([&] { return c.phase() == Phase::finalizing; }));
  f.waitForSave();
  ASSERT_TRUE(s.until([&] { return s.events().size() >= 4; }));
  EXPECT_EQ(s.events()[3]["type"], "finalized");
  EXPECT_EQ(s.events()[3]["baseName"], take);
  EXPECT_TRUE(s.events()[3]["webcam"].is_string());
}

// A start with the webcam on a computer without a camera rolls without it, and says so.
TEST(RPCServer, AStartedTakeNamesTheSourcesThatReallyRecord) {
  ControllerFixture f(/*rpcMode=*/true);
  f.system.cameras.clear();
  auto& c = f.make();
  Session s(f);
  s.startWithWebcam();
  ASSERT_TRUE(s.until([&] { return s.events().size() >= 2; }));
  EXPECT_EQ(s.events()[1]["type"], "started");
  EXPECT_EQ(s.events()[1]["sources"], (Json{{"camera", false}, {"microphone", true}, {"systemAudio", false}}));
  f.stopAndWait();
  EXPECT_FALSE(c.lastTake()->webcam);
}

// The line protocol is one listener among others: whoever listened before it came, after it came
// and after it went hears each take end, and the editor hears it while the protocol is there.
TEST(RPCServer, OtherListenersHearTheTakeEndBesideTheLineProtocol) {
  ControllerFixture f(/*rpcMode=*/true);
  auto& c = f.make();
  std::vector<std::string> heard;
  auto listen = [&](const std::string& who) {
    return c.events().finalized.subscribe(
        [&heard, who](const recorder::RecorderController::Finalized& take) { heard.push_back(who + take.baseName); });
  };
  const platform::Subscription before = listen("before ");
  auto s = std::make_unique<Session>(f);
  const platform::Subscription beside = listen("beside ");
  f.rollFromHotkey();
  const std::string first = *c.currentBaseName();
  f.stopAndWait();
  ASSERT_TRUE(s->until([&] { return s->events().size() >= 3; }));
  EXPECT_EQ(s->events()[2]["type"], "finalized");
  EXPECT_EQ(s->events()[2]["baseName"], first);

  s.reset();  // the editor goes
  f.advance(1.0);
  f.rollFromHotkey();
  const std::string second = *c.currentBaseName();
  f.stopAndWait();
  EXPECT_EQ(heard,
            (std::vector<std::string>{"before " + first, "beside " + first, "before " + second, "beside " + second}));
}

TEST(RPCServer, TheEndOfInputWhileRollingSavesTheTakeBeforeTheProcessEnds) {
  ControllerFixture f(/*rpcMode=*/true);
  auto& c = f.make();
  Session s(f);
  f.rollFromHotkey();
  s.closeInput();
  ASSERT_TRUE(s.until([&] { return c.phase() == Phase::finalizing; }));
  EXPECT_FALSE(s.status);  // not while the files are being moved
  f.waitForSave();
  ASSERT_TRUE(s.until([&] { return s.status.has_value(); }));
  EXPECT_EQ(*s.status, 0);
  ASSERT_TRUE(c.lastTake());
  EXPECT_TRUE(std::filesystem::exists(c.lastTake()->sync));
  // No "finalized" line: the editor has gone.
  for (const auto& e : s.events()) EXPECT_NE(e["type"], "finalized");
}

TEST(RPCServer, AClosedOutputEndsTheOutputNotTheProcess) {
  ControllerFixture f(/*rpcMode=*/true);
  f.make();
  platform::ignoreBrokenPipes();
  Session s(f);
  ::close(s.outputRead);
  s.outputRead = -1;
  s.send(R"({"type":"ping"})");
  s.send(R"({"type":"ping"})");
  s.closeInput();
  ASSERT_TRUE(s.until([&] { return s.status.has_value(); }));
  EXPECT_EQ(*s.status, 0);
}

TEST(RPCServer, InvalidUtf8InADeviceNameStillMakesALine) {
  ControllerFixture f(/*rpcMode=*/true);
  f.system.cameras[0].localizedName = "Cam\xff\xfe";
  f.make();
  Session s(f);
  s.send(R"({"type":"list-sources"})");
  ASSERT_TRUE(s.until([&] { return s.events().size() >= 2; }));
  Json sources = s.events()[1];
  EXPECT_EQ(sources["type"], "sources");
  EXPECT_EQ(sources["windows"], Json::array());
  EXPECT_EQ(sources["cameras"], (Json::array({{{"id", "cam"}, {"name", "Cam\xEF\xBF\xBD\xEF\xBF\xBD"}}})));
  EXPECT_EQ(sources["microphones"], (Json::array({{{"id", "mic"}, {"name", "USB Mic"}}})));
}

// The server goes while the device servers still answer a "list-sources": it goes at once (the
// main loop does not wait for them), and the late answer writes nothing.
TEST(RPCServer, GoesAtOnceWhileTheSourcesAreListed) {
  ControllerFixture f(/*rpcMode=*/true);
  f.make();
  Session s(f);
  auto gate = std::make_shared<testing_support::Gate>();
  f.system.whileListing = [gate] { gate->pass(); };
  s.send(R"({"type":"list-sources"})");
  ASSERT_TRUE(s.until([&] { return gate->waitForArrival(0); }));
  EXPECT_TRUE(testing_support::returnsWhileHeld([&] { s.server.reset(); }, [&] { gate->open(); }));
  recorder::systemQueryQueue().sync([] {});
  f.loop.runUntilIdle();
  ASSERT_EQ(s.events().size(), 1u);
  EXPECT_EQ(s.events()[0]["type"], "ready");
}

}  // namespace

namespace {

// A line of megabytes is one error, not megabytes of memory and an echo of itself; bad input is
// quoted by its beginning only.
TEST(RPCServer, AnOverlongLineIsOneErrorAndBadInputIsQuotedShort) {
  ControllerFixture f(/*rpcMode=*/true);
  f.make();
  Session s(f);
  s.send(R"({"type":")" + std::string(3 << 20, 'x') + R"("})");
  s.send(R"({"type":")" + std::string(2000, 'y') + R"("})");
  s.send(R"({"type":"ping"})");
  ASSERT_TRUE(s.until([&] {
    const auto events = s.events();
    return !events.empty() && events.back()["type"] == "pong";
  }));
  size_t longest = 0;
  for (size_t start = 0, end; (end = s.text.find('\n', start)) != std::string::npos; start = end + 1)
    longest = std::max(longest, end - start);
  EXPECT_LT(longest, 1000u);
  std::vector<Json> errors;
  for (const Json& e : s.events())
    if (e["type"] == "error") errors.push_back(e);
  ASSERT_EQ(errors.size(), 2u) << s.text;
  EXPECT_EQ(errors[0],
            Json({{"type", "error"}, {"command", nullptr}, {"message", "Line longer than 1048576 bytes skipped"}}));
  EXPECT_EQ(errors[1]["message"], "Unknown command " + std::string(64, 'y') + "\u2026");
}

}  // namespace

namespace {

// An event that cannot be written as JSON is not dropped without a word: an error line takes its
// place, and the lines after it still come.
TEST(RPCServer, AnEventThatCannotBeWrittenBecomesAnErrorLine) {
  ControllerFixture f(/*rpcMode=*/true);
  f.make();
  Session s(f);
  s.server->emit({{"type", "status"}, {"level", std::nan("")}});
  s.send(R"({"type":"ping"})");
  ASSERT_TRUE(s.until([&] {
    auto events = s.events();
    return !events.empty() && events.back()["type"] == "pong";
  }));
  const auto events = s.events();
  auto error = std::find_if(events.begin(), events.end(), [](const Json& e) { return e["type"] == "error"; });
  ASSERT_NE(error, events.end()) << "the event vanished";
  EXPECT_EQ((*error)["command"], nullptr);
  EXPECT_EQ((*error)["message"], "The status event could not be written: Non-finite number at /level");
}

}  // namespace
