#include "recorder/app/control/control_server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/data/json.h"
#include "recorder/app/control/mcp/reelhouse_mcp.h"
#include "recorder/app/control/testing/control_fixture.h"
#include "recorder/capture/devices/system_queries.h"
#include "tests/support/golden_http.h"
#include "tests/support/wait.h"

namespace {

using platform::Json;
using recorder::ControlServer;
using recorder::testing::ControllerFixture;
using recorder::testing::fakeEnvironment;
using Phase = recorder::RecorderController::Phase;

// Runs `task` on the fixture's loop, moving the clock on in 25 ms steps (the waits' pauses) and
// calling `meanwhile` between steps, until the task has ended.
template <class T>
T run(ControllerFixture& f, platform::Task<T> task, const std::function<void()>& meanwhile = {}) {
  std::optional<T> out;
  auto body = [](platform::Task<T> t, std::optional<T>* o) -> platform::Task<> { o->emplace(co_await std::move(t)); };
  platform::spawn(f.loop, body(std::move(task), &out));
  f.loop.runUntilIdle();
  EXPECT_TRUE(f.until([&] {
    if (meanwhile) meanwhile();
    f.advance(0.025);
    return out.has_value();
  }));
  return out.value_or(T());
}

std::string textOf(const Json& toolResult) { return toolResult["content"][0]["text"]; }

TEST(ControlServer, GoldenExchangesWhileIdle) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  server.start();
  const uint16_t port = *server.listeningPort();
  for (const auto& g : testing_support::readGoldenHttp("recorder/app/control/testdata/control_api.http", port)) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(testing_support::exchange(f.loop, port, g.request), g.reply);
  }
  // The chosen devices were saved.
  EXPECT_EQ(c.settings().cameraID, "cam");
  EXPECT_EQ(c.settings().microphoneID, "mic");
}

// The server goes while the device servers still answer a request's listing: it goes at once (the
// main loop does not wait for them), and the late listing answers nobody.
TEST(ControlServer, GoesAtOnceWhileADeviceListingIsAnswered) {
  ControllerFixture f;
  auto& c = f.make();
  auto server = std::make_unique<ControlServer>(c, 0, fakeEnvironment(f));
  server->start();
  auto gate = std::make_shared<testing_support::Gate>();
  f.system.whileListing = [gate] { gate->pass(); };
  const std::string port = std::to_string(*server->listeningPort());
  auto exchange = testing_support::startExchange(
      *server->listeningPort(), "GET /devices HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nx-reelhouse: 1\r\n\r\n");
  ASSERT_TRUE(f.until([&] { return gate->waitForArrival(0); }));
  EXPECT_TRUE(testing_support::returnsWhileHeld([&] { server.reset(); }, [&] { gate->open(); }));
  recorder::systemQueryQueue().sync([] {});
  f.loop.runUntilIdle();
  EXPECT_TRUE(exchange->reply().empty());
}

TEST(ControlServer, RecordWaitsUntilTheTakeRollsAndStopUntilItIsSaved) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));

  // Only "1" is true; the choices are saved before anything else.
  Json rolling = run(f, server.record({{"camera", "1"}, {"mic", "1"}, {"system", "true"}}), [&] {
    if (c.phase() == Phase::warming) {
      f.screenFrame();
      f.cameraFrame();
      f.micAudio();
    }
  });
  EXPECT_EQ(rolling["phase"], "rolling");
  ASSERT_TRUE(rolling.contains("take"));
  const std::string take = rolling["take"];
  EXPECT_EQ(rolling["sources"], (Json{{"camera", true}, {"microphone", true}, {"systemAudio", false}}));
  EXPECT_EQ(rolling["paused"], false);
  EXPECT_FALSE(rolling.contains("lastTake"));

  // A second record while rolling only saves its choices, also through MCP.
  Json again = run(f, server.record({{"camera", "0"}}));
  EXPECT_EQ(again["note"], "Already recording.");
  EXPECT_FALSE(c.settings().camera);
  recorder::ReelhouseMCP mcp(server, false);
  Json tool = run(f, mcp.dispatch("tools/call", {{"name", "start_recording"}, {"arguments", {{"camera", true}}}}));
  EXPECT_EQ(textOf(tool), "Already recording. " + take + " is rolling; call wait_for_take to get it when it ends.");
  EXPECT_TRUE(c.settings().camera);
  EXPECT_EQ(c.currentBaseName(), take);

  f.advance(2.0);
  Json status = server.status();
  EXPECT_EQ(status["take"], take);
  EXPECT_EQ(status["elapsedSeconds"], 2);

  Json stopped = run(f, server.stop());
  EXPECT_EQ(stopped["phase"], "idle");
  EXPECT_FALSE(stopped.contains("take"));
  EXPECT_FALSE(stopped.contains("elapsedSeconds"));
  EXPECT_EQ(stopped["message"], "Saved");
  ASSERT_TRUE(stopped.contains("lastTake"));
  EXPECT_EQ(stopped["lastTake"]["baseName"], take);
  EXPECT_TRUE(stopped["lastTake"].contains("webcam"));
  EXPECT_TRUE(std::filesystem::exists(stopped["lastTake"]["sync"].get<std::string>()));

  // Waiting for the take that was just saved answers at once; an unknown one after its time.
  using Waited = recorder::RecorderCommands::TakeWait::Kind;
  const auto waitFor = [&](std::optional<std::string> name, double seconds) {
    const auto waited = run(f, server.commands().waitForTake(std::move(name), seconds));
    return std::pair(waited.kind, waited.take ? waited.take->baseName : std::string());
  };
  EXPECT_EQ(waitFor(std::nullopt, 5), std::pair(Waited::saved, take));
  EXPECT_EQ(waitFor(take, 5), std::pair(Waited::saved, take));
  EXPECT_EQ(waitFor("Take_nope", 0.1), std::pair(Waited::nothing, std::string()));
}

TEST(ControlServer, RecordAfterASavedTakeRollsTheNextOne) {
  // A first run: every warm-up asks the display server off the main loop first, so the phase is
  // still idle, with the last take's "Saved", when the request starts waiting.
  ControllerFixture f;
  f.defaults.set("setupScreenRequested", false);
  f.backend->setPreflight(true, false);
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  auto feed = [&] {
    if (c.phase() == Phase::warming) {
      f.screenFrame();
      f.cameraFrame();
      f.micAudio();
    }
  };
  Json first = run(f, server.record({{"camera", "1"}, {"mic", "1"}}), feed);
  ASSERT_EQ(first["phase"], "rolling");
  f.advance(1.0);
  ASSERT_EQ(run(f, server.stop())["message"], "Saved");

  f.advance(1.0);  // take names have a one-second grain
  Json second = run(f, server.record({}), feed);
  EXPECT_EQ(second["phase"], "rolling") << second.dump();
  EXPECT_NE(second.value("take", ""), first["take"].get<std::string>());
}

// Feeds every source while the recorder warms up, so that a started take rolls.
std::function<void()> feeding(ControllerFixture& f) {
  return [&f] {
    if (f.controller->phase() == Phase::warming) {
      f.screenFrame();
      f.cameraFrame();
      f.micAudio();
    }
  };
}

// A save that fails (here: another file already has the take's name) is answered as soon as it
// has failed, over HTTP and MCP, with its reason and where the footage is; the status keeps the
// reason until the next take starts.
TEST(ControlServer, AFailedSaveIsAnsweredAtOnceWithWhereTheFootageIs) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  recorder::ReelhouseMCP mcp(server, false);
  for (const bool viaMCP : {false, true}) {
    SCOPED_TRACE(viaMCP ? "stop_recording" : "POST /stop");
    f.failScreenFinish = true;  // the take's screen movie will not finish: the save fails
    Json rolling = run(f, server.record({}), feeding(f));
    ASSERT_EQ(rolling["phase"], "rolling");
    const std::string take = rolling["take"];
    f.advance(1.0);

    const int64_t asked = f.clock.nowNanoseconds();
    std::string answer;
    if (viaMCP) {
      Json result = run(f, mcp.dispatch("tools/call", {{"name", "stop_recording"}, {"arguments", Json::object()}}));
      EXPECT_EQ(result["isError"], true);
      answer = textOf(result);
    } else {
      Json stopped = run(f, server.stop());
      EXPECT_EQ(stopped["phase"], "idle");
      EXPECT_FALSE(stopped.contains("lastTake"));
      answer = stopped.value("message", "");
    }
    EXPECT_LT(f.clock.nowNanoseconds() - asked, int64_t(5e9)) << "answered at the deadline, not at the failure";
    EXPECT_NE(answer.find("Screen file failed to finalize"), std::string::npos) << answer;
    std::vector<std::string> footage;
    for (const auto& name : f.files())
      if (name.starts_with(".take-") && name.ends_with(".mov") && !name.ends_with("_webcam.mov"))
        footage.push_back(name);
    ASSERT_EQ(footage.size(), 1u);
    EXPECT_NE(answer.find((f.dir() / footage[0]).string()), std::string::npos) << answer;

    f.advance(3.0);
    const Json later = server.status();
    ASSERT_TRUE(later.contains("message"));
    EXPECT_NE(later["message"].get<std::string>().find("Screen file failed to finalize"), std::string::npos);
    for (const auto& name : f.files())
      if (name.starts_with(".take-") || name.starts_with(take)) std::filesystem::remove(f.dir() / name);
    f.advance(1.0);  // take names have a one-second grain
  }
  f.failScreenFinish = false;
  Json next = run(f, server.record({}), feeding(f));
  EXPECT_EQ(next["phase"], "rolling");
  EXPECT_FALSE(server.status().contains("message"));
  EXPECT_EQ(run(f, server.stop())["message"], "Saved");
}

// A record request that cannot start answers with the reason at once, not phase idle after its
// deadline: here the first-run screen check finds no screen access and sends the user to setup.
TEST(ControlServer, ARecordThatCannotStartSaysWhy) {
  for (const bool viaMCP : {false, true}) {
    SCOPED_TRACE(viaMCP ? "start_recording" : "POST /record");
    ControllerFixture f;
    f.defaults.set("setupScreenRequested", false);
    f.backend->setPreflight(false, false);
    auto& c = f.make();
    bool setupOpened = false;
    auto needsScreenPermissionHeard = c.events().needsScreenPermission.subscribe([&] { setupOpened = true; });
    ControlServer server(c, 0, fakeEnvironment(f));
    recorder::ReelhouseMCP mcp(server, false);
    const int64_t asked = f.clock.nowNanoseconds();
    std::string answer;
    if (viaMCP) {
      Json result = run(f, mcp.dispatch("tools/call", {{"name", "start_recording"}, {"arguments", Json::object()}}));
      EXPECT_EQ(result["isError"], true);
      answer = textOf(result);
    } else {
      Json status = run(f, server.record({}));
      EXPECT_EQ(status["phase"], "idle");
      answer = status.value("message", "");
    }
    EXPECT_LT(f.clock.nowNanoseconds() - asked, int64_t(5e9)) << "answered at the deadline";
    EXPECT_NE(answer.find("can't see your screen"), std::string::npos) << answer;
    EXPECT_TRUE(setupOpened);
  }
}

// A display that cannot be opened is named; setup, which could not show there either, stays shut.
TEST(ControlServer, ARecordWithoutADisplayNamesIt) {
  ControllerFixture f;
  f.defaults.set("setupScreenRequested", false);
  f.backend->setPreflight(false, false);
  f.backend->missingDisplay = ":987";
  auto& c = f.make();
  bool setupOpened = false;
  auto needsScreenPermissionHeard = c.events().needsScreenPermission.subscribe([&] { setupOpened = true; });
  ControlServer server(c, 0, fakeEnvironment(f));
  Json status = run(f, server.record({}));
  EXPECT_EQ(status["phase"], "idle");
  EXPECT_EQ(status.value("message", ""),
            "Orvanta Recorder can't open the display :987 \u2014 start its X server, or set DISPLAY to one that runs.");
  EXPECT_FALSE(setupOpened);
}

TEST(ControlServer, PauseAndResumeOnlyActWhileRolling) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  f.rollFromHotkey();
  auto post = [&](const char* path) { return Json::parse(run(f, server.route({"POST", path, {}, ""})).body); };
  EXPECT_EQ(post("/resume")["paused"], false);
  EXPECT_EQ(post("/pause")["paused"], true);
  EXPECT_EQ(post("/pause")["paused"], true);
  f.advance(1.0);
  EXPECT_EQ(post("/resume")["paused"], false);
  EXPECT_EQ(post("/cancel")["phase"], "idle");
  ASSERT_TRUE(recorder::testing::waitForDiscard(f));
  const auto waited = run(f, server.commands().waitForTake(c.cancelledTake(), 1));
  EXPECT_EQ(waited.kind, recorder::RecorderCommands::TakeWait::Kind::cancelled);
  EXPECT_FALSE(waited.take);
}

TEST(ControlServer, TakeDescription) {
  struct Case {
    double durationMs;
    double seconds;
  };
  for (auto [ms, seconds] : {Case{12345, 12.3}, Case{12350, 12.4}, Case{3000, 3}}) {
    recorder::RecorderController::Finalized take{
        "Take_1",     "/t", "/t/Take_1.mov", std::nullopt, "/t/Take_1_cursor.json", "/t/Take_1_sync.json",
        std::nullopt, ms};
    Json d = ControlServer::describe(take);
    EXPECT_DOUBLE_EQ(d["durationSeconds"].get<double>(), seconds) << ms;
    EXPECT_FALSE(d.contains("webcam"));
    EXPECT_FALSE(d.contains("transcript"));
  }
}

}  // namespace

namespace {

TEST(ControlServer, StudioRoutesDriveAHeadlessTake) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  auto post = [&](const std::string& path, ControlServer::Query query = {}) {
    auto reply = run(f, server.route({"POST", path, std::move(query), ""}));
    Json body = Json::parse(reply.body);
    body["httpStatus"] = reply.status;
    return body;
  };

  Json closed = post("/studio/record");
  EXPECT_EQ(closed["httpStatus"], 409);
  EXPECT_EQ(closed["error"], "Studio isn't open.");

  // Only landscape and portrait change the shape; landscape is stored as no shape.
  struct Shape {
    const char* query;
    std::optional<recorder::FrameAspect> before, after;
  };
  const Shape shapes[] = {
      {"portrait", std::nullopt, recorder::FrameAspect::portrait},
      {"landscape", recorder::FrameAspect::portrait, std::nullopt},
      {"square", recorder::FrameAspect::portrait, recorder::FrameAspect::portrait},
      {"round", std::nullopt, std::nullopt},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.query);
    auto s = c.settings();
    s.studioAspect = shape.before;
    c.setSettings(s);
    Json entered = post("/studio", {{"headless", "1"}, {"aspect", shape.query}});
    EXPECT_EQ(entered["httpStatus"], 200);
    EXPECT_EQ(entered["mode"], "studio");
    EXPECT_EQ(entered["studioHeadless"], true);
    EXPECT_EQ(entered["studioOpen"], false);
    EXPECT_EQ(c.settings().studioAspect, shape.after);
  }
  // Already warming in studio mode: no new event.
  EXPECT_EQ(f.analytics->count("studio_opened"), 1u);
  EXPECT_EQ(std::get<bool>(f.analytics->last("studio_opened")->properties.at("headless")), true);
  EXPECT_EQ(post("/studio", {{"headless", "1"}, {"aspect", "portrait"}})["studioAspect"], "portrait");

  auto rolling = run(f, server.studioRecord(), [&] {
    if (c.phase() == Phase::warming) {
      f.cameraFrame(1920, 1080);
      f.micAudio();
    }
  });
  EXPECT_EQ(Json::parse(rolling.body)["phase"], "rolling");
  EXPECT_EQ(post("/studio/record")["note"], "Already recording.");

  c.stop();
  ASSERT_EQ(c.phase(), Phase::finalizing);
  Json saving = post("/studio/record");
  EXPECT_EQ(saving["httpStatus"], 409);
  EXPECT_EQ(saving["error"], "The last take is still saving.");
  f.waitForSave();
  // The saved take returned the recorder to screen mode: no longer headless, though never closed.
  Json saved = server.status();
  EXPECT_EQ(saved["mode"], "screen");
  EXPECT_EQ(saved["studioHeadless"], false);
  EXPECT_TRUE(saved.contains("lastTake"));

  // Closing leaves studio mode also without a window; the plain route opens the window.
  post("/studio", {{"headless", "1"}});
  EXPECT_EQ(f.analytics->count("studio_opened"), 2u);
  Json left = post("/studio/close");
  EXPECT_EQ(left["httpStatus"], 200);
  EXPECT_EQ(left["mode"], "screen");
  EXPECT_EQ(left["studioHeadless"], false);
  Json window = post("/studio", {{"headless", "true"}});
  EXPECT_EQ(window["httpStatus"], 200);
  EXPECT_EQ(window["mode"], "studio");
  EXPECT_EQ(window["studioHeadless"], false);
  EXPECT_NE(server.studio().window(), nullptr);
  post("/studio/close");
  EXPECT_EQ(c.mode(), recorder::RecorderController::Mode::screen);
}

TEST(ControlServer, StudioIsRefusedWhileAScreenTakeRolls) {
  ControllerFixture f;
  auto& c = f.make();
  ControlServer server(c, 0, fakeEnvironment(f));
  f.rollFromHotkey();
  for (const ControlServer::Query& query : {ControlServer::Query{{"headless", "1"}}, ControlServer::Query{}}) {
    auto reply = run(f, server.route({"POST", "/studio", query, ""}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(Json::parse(reply.body)["error"], "A screen take is recording or saving.");
  }
  EXPECT_EQ(c.mode(), recorder::RecorderController::Mode::screen);
  EXPECT_EQ(f.analytics->count("studio_opened"), 0u);
  f.stopAndWait();
}

}  // namespace
