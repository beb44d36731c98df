// The share service's calls: request form and safety, the upload chain with its retries, the
// end, the cancel, the poster and the transcript.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/error.h"
#include "platform/core/time/clock.h"
#include "recorder/services/sharing/live_api.h"
#include "recorder/services/sharing/service_live_share.h"
#include "recorder/services/sharing/share_uploads.h"
#include "recorder/services/sharing/testing/share_stub.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ShareStub;

struct Waits {
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> list;
  ShareUploads::Sleep sleep() {
    return [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      list.push_back(d);
    };
  }
  std::vector<std::chrono::milliseconds> get() {
    std::lock_guard lock(mutex);
    return list;
  }
};

const std::string kShare = "/api/shares/s1";

TEST(ShareUploadsTest, SegmentsUploadInOrderWithRetriesThenTheEnd) {
  testing::privateHome();
  ShareStub stub;
  stub.failures["PUT " + kShare + "/live/seg/1?d=2.000"] = 2;
  Waits waits;
  std::vector<std::string> created;
  std::optional<LiveShare::Link> link;
  {
    ShareUploads uploads(LiveAPI(stub.endpoint(), "tok"), waits.sleep());
    uploads.create("Take_A", [&](const std::string& id, const std::string& url, bool onlyMe) {
      created = {id, url, onlyMe ? "only me" : "anyone"};
    });
    uploads.enqueue("live/init", "INIT");
    for (int n = 0; n < 3; ++n)
      uploads.enqueue("live/seg/" + std::to_string(n) + "?d=2.000", "SEG" + std::to_string(n));
    link = uploads.end(6000.5);
  }
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "https://share.example/s/s1");
  EXPECT_FALSE(link->onlyMe);
  EXPECT_EQ(created, (std::vector<std::string>{"s1", "https://share.example/s/s1", "anyone"}));
  const std::string seg1 = "PUT " + kShare + "/live/seg/1?d=2.000";
  EXPECT_EQ(stub.calls(),
            (std::vector<std::string>{"POST /api/shares", "PUT " + kShare + "/live/init",
                                      "PUT " + kShare + "/live/seg/0?d=2.000", seg1, seg1, seg1,
                                      "PUT " + kShare + "/live/seg/2?d=2.000", "POST " + kShare + "/live/end"}));
  const auto requests = stub.requests();
  for (const auto& r : requests) EXPECT_EQ(r.headers.at("authorization"), "Bearer tok") << r.target;
  EXPECT_EQ(json::parse(requests.front().body), json::parse(R"({"title":"Take_A","live":true})"));
  EXPECT_EQ(requests.front().headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, "INIT");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[6].body, "SEG2");
  EXPECT_EQ(json::parse(requests.back().body), json::parse(R"({"durationMs":6000.5})"));
  EXPECT_EQ(waits.get(), (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  EXPECT_EQ(testing::traced().find("seg/1"), std::string::npos);  // a retry that succeeds is not logged
}

// What a failure costs: which calls are still made, whether a link comes, and the trace line.
TEST(ShareUploadsTest, Failures) {
  testing::privateHome();
  struct Row {
    const char* name;
    int createStatus;
    json createReply;
    std::map<std::string, int> failures;
    std::vector<std::string> segments;
    std::vector<std::string> calls;
    bool link;
    std::vector<std::chrono::milliseconds> waits;
    const char* traced;
  };
  const json good{{"id", "s1"}, {"url", "https://share.example/s/s1"}};
  const std::string init = "PUT " + kShare + "/live/init", seg0 = "PUT " + kShare + "/live/seg/0?d=2.000",
                    seg1 = "PUT " + kShare + "/live/seg/1?d=2.000", end = "POST " + kShare + "/live/end";
  const Row rows[] = {
      {"create fails",
       500,
       json{{"error", "down"}},
       {},
       {"live/init", "live/seg/0?d=2.000"},
       {"POST /api/shares"},
       false,
       {},
       "Live share couldn't be created: Share server 500: {\"error\":\"down\"}"},
      {"create reply without an id",
       200,
       json{{"url", "https://share.example/s/x"}},
       {},
       {"live/init"},
       {"POST /api/shares"},
       false,
       {},
       nullptr},
      {"create reply with an unsafe id",
       200,
       json{{"id", "../admin"}, {"url", "https://share.example/s/x"}},
       {},
       {"live/init"},
       {"POST /api/shares"},
       false,
       {},
       "Live share couldn't be created: the service gave an unusable share id"},
      {"a segment fails for good",
       200,
       good,
       {{seg0, 4}},
       {"live/init", "live/seg/0?d=2.000", "live/seg/1?d=2.000"},
       {"POST /api/shares", init, seg0, seg0, seg0, seg0, seg1, end},
       false,
       {400ms, 800ms, 1200ms},
       "Live segment upload failed (live/seg/0?d=2.000): Share server 503: busy"},
      {"no initialisation segment",
       200,
       good,
       {},
       {"live/seg/0?d=2.000"},
       {"POST /api/shares", seg0, "DELETE " + kShare},
       false,
       {},
       "Live share s1 has no picture"},
      {"the initialisation segment fails for good",
       200,
       good,
       {{init, 4}},
       {"live/init"},
       {"POST /api/shares", init, init, init, init, "DELETE " + kShare},
       false,
       {400ms, 800ms, 1200ms},
       nullptr},
      {"the end call fails",
       200,
       good,
       {{end, 1}},
       {"live/init"},
       {"POST /api/shares", init, end},
       false,
       {},
       "Live share end failed: Share server 503: busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShareStub stub;
    stub.createStatus = row.createStatus;
    stub.createReply = row.createReply;
    stub.failures = row.failures;
    Waits waits;
    std::optional<LiveShare::Link> link;
    bool created = false;
    {
      ShareUploads uploads(LiveAPI(stub.endpoint(), "tok"), waits.sleep());
      uploads.create("Take_B", [&](const std::string&, const std::string&, bool) { created = true; });
      for (const auto& s : row.segments) uploads.enqueue(s, "bytes");
      link = uploads.end(1000);
    }
    EXPECT_EQ(link.has_value(), row.link);
    EXPECT_EQ(created, row.calls.size() > 1);
    EXPECT_EQ(stub.calls(), row.calls);
    EXPECT_EQ(waits.get(), row.waits);
    if (row.traced) {
      EXPECT_NE(testing::traced().find(row.traced), std::string::npos) << testing::traced();
    }
  }
  EXPECT_EQ(testing::traced().find("tok"), std::string::npos);  // the token is never traced
}

// A cancel waits for the upload being retried, then deletes the share.
TEST(ShareUploadsTest, CancelDeletesAfterTheUploads) {
  testing::privateHome();
  ShareStub stub;
  const std::string seg0 = "PUT " + kShare + "/live/seg/0?d=2.000";
  stub.failures[seg0] = 2;
  {
    ShareUploads uploads(LiveAPI(stub.endpoint(), "tok"));  // real waits: 0.4 s and 0.8 s
    uploads.create("Take_C", {});
    uploads.enqueue("live/init", "I");
    uploads.enqueue("live/seg/0?d=2.000", "S");
    uploads.remove();
  }
  EXPECT_EQ(stub.calls(), (std::vector<std::string>{"POST /api/shares", "PUT " + kShare + "/live/init", seg0, seg0,
                                                    seg0, "DELETE " + kShare}));
  EXPECT_NE(testing::traced().find("Live share s1 deleted (take cancelled)"), std::string::npos);
}

TEST(ShareUploadsTest, VisibilityAndPoster) {
  testing::privateHome();
  struct Row {
    json visibility;
    bool onlyMe;
  };
  const Row rows[] = {{nullptr, false}, {"private", true}, {"public", false}, {5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.visibility.dump());
    ShareStub stub;
    if (!row.visibility.is_null()) stub.createReply["visibility"] = row.visibility;
    stub.failures["PUT " + kShare + "/poster"] = 1;
    Waits waits;
    std::optional<LiveShare::Link> link;
    {
      ShareUploads uploads(LiveAPI(stub.endpoint(), "tok"), waits.sleep());
      uploads.create("Take_D", {});
      uploads.enqueue("live/init", "I");
      uploads.uploadPoster({0xFF, 0xD8, 0xFF});
      link = uploads.end(10);
    }
    ASSERT_TRUE(link);
    EXPECT_EQ(link->onlyMe, row.onlyMe);
    const auto calls = stub.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PUT " + kShare + "/poster"), 2);
    EXPECT_EQ(waits.get(), std::vector<std::chrono::milliseconds>{500ms});
  }
}

// The form of a call: where it goes, whether the token may go there, and what an answer means.
TEST(LiveApiTest, RequestsAndAnswers) {
  ShareStub stub;
  const std::string port = stub.endpoint().substr(stub.endpoint().rfind(':') + 1);  // "<port>/"
  struct Row {
    std::string endpoint;
    bool sent;
  };
  const Row rows[] = {
      {"http://127.0.0.1:" + port, true}, {"http://127.0.0.1:" + port.substr(0, port.size() - 1), true},
      {"http://localhost:" + port, true}, {"http://share.example", false},  // the token would travel in clear
      {"ftp://127.0.0.1:" + port, false}, {"not a url", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.endpoint);
    const size_t before = stub.requests().size();
    LiveAPI api(row.endpoint, "tok");
    try {
      api.send(api.request("DELETE", "/api/shares/s1"));
      EXPECT_TRUE(row.sent);
    } catch (const platform::Error& e) {
      EXPECT_FALSE(row.sent) << e.what();
      EXPECT_EQ(e.domain(), "LiveShare");
      EXPECT_EQ(e.code(), 0);
    }
    EXPECT_EQ(stub.requests().size(), before + (row.sent ? 1 : 0));
    if (row.sent) {
      EXPECT_EQ(stub.calls().back(), "DELETE /api/shares/s1");
    }
  }

  const std::string body(300, 'x');
  testing_support::HttpTestServer server([&](const testing_support::HttpTestServer::Request& r) {
    if (r.target == "/missing") return testing_support::HttpTestServer::Response{404, {}, body};
    if (r.target == "/empty") return testing_support::HttpTestServer::Response{204, {}, ""};
    return testing_support::HttpTestServer::Response{200, {}, "not json"};
  });
  LiveAPI api(server.url(), "tok");
  try {
    api.json("POST", "/missing", json::object());
    ADD_FAILURE() << "a 404 is an error";
  } catch (const platform::Error& e) {
    EXPECT_EQ(e.code(), 404);
    EXPECT_EQ(std::string(e.what()), "Share server 404: " + body.substr(0, 160));
  }
  EXPECT_EQ(api.json("POST", "/empty", json::object()), json::object());
  EXPECT_EQ(api.json("POST", "/text", json::object()), json::object());
}

TEST(LiveApiTest, SafeIds) {
  for (const char* id : {"s1", "A-b_9", "0123456789abcdef"}) EXPECT_TRUE(LiveAPI::isSafeId(id)) << id;
  for (const char* id : {"", "..", "a/b", "a b", "a?x=1", "%2e%2e", "a\nb", "é"})
    EXPECT_FALSE(LiveAPI::isSafeId(id)) << id;
  EXPECT_FALSE(LiveAPI::isSafeId(std::string(129, 'a')));
}

// A cancelled share's delete request is background work: the program's drain before it ends waits
// for it, so a quit right after the cancel does not cut it off.
TEST(ServiceLiveShareTest, TheEndOfAShareIsWaitedForBeforeTheProgramEnds) {
  testing::privateHome();
  auto gate = std::make_shared<testing_support::Gate>();
  testing_support::HttpTestServer server([gate](const testing_support::HttpTestServer::Request& r) {
    if (r.method == "DELETE") gate->pass();
    if (r.method == "POST" && r.target == "/api/shares")
      return testing_support::HttpTestServer::Response{
          200, {{"Content-Type", "application/json"}}, R"({"id":"s1","url":"https://share.example/s/s1"})"};
    return testing_support::HttpTestServer::Response{200, {}, ""};
  });
  platform::MainLoop loop;
  auto none = [] { return std::optional<platform::SampleBuffer>(); };
  auto share = ServiceLiveShare::make({server.url("/"), "tok", std::nullopt}, {64, 36}, none, none,
                                      platform::MonotonicClock::shared());
  ASSERT_TRUE(share);
  share->begin(platform::MediaTime(), "Take_A", {});
  const auto cancelled = platform::spawn(loop, share->cancel());
  ASSERT_TRUE(loop.runUntil([&] { return gate->waitForArrival(0); }, std::chrono::seconds(30)));
  EXPECT_FALSE(platform::BackgroundWork::shared().drain(std::chrono::milliseconds(100)));  // it is still running
  gate->open();
  EXPECT_TRUE(platform::BackgroundWork::shared().drain(std::chrono::seconds(60)));
  EXPECT_TRUE(loop.runUntil([&] { return cancelled.isDone(); }, std::chrono::seconds(30)));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method + " " + requests.back().target, "DELETE /api/shares/s1");
}

// The transcript goes to the share named by the take's share file, with the credentials of
// "share.json"; without any of them nothing is sent.
TEST(LiveShareTranscriptTest, SentToTheTakesShare) {
  const auto home = testing::privateHome();
  ShareStub stub;
  const auto data = home / "Library" / "Application Support" / "Reelhouse";
  std::filesystem::create_directories(data);
  platform::atomicWrite(data / "share.json", json{{"endpoint", stub.endpoint()}, {"token", "ft"}}.dump());
  ::chmod((data / "share.json").c_str(), 0600);
  testing_support::TempDir takes("orvanta-transcript-share");
  const auto dir = takes.path();
  const std::vector<TranscriptWord> words{{"hello", 100, 400, 250, 0.9}, {"world", 500, 900, 700, 0.8}};

  // Nothing to send, or nowhere to send it.
  platform::atomicWrite(dir / "Take_N_share.json", R"({"url":"x"})");
  platform::atomicWrite(dir / "Take_U_share.json", R"({"id":"../x"})");
  platform::atomicWrite(dir / "Take_B_share.json", R"({"id":"s9","url":"u","signature":"","onlyMe":false})");
  ServiceLiveShare::sendTranscript({}, dir / "Take_B_transcript.json");
  ServiceLiveShare::sendTranscript(words, dir / "Take_B_words.json");
  ServiceLiveShare::sendTranscript(words, dir / "Take_M_transcript.json");  // no share file
  ServiceLiveShare::sendTranscript(words, dir / "Take_N_transcript.json");  // no id
  ServiceLiveShare::sendTranscript(words, dir / "Take_U_transcript.json");  // an id that is no path segment
  EXPECT_TRUE(stub.requests().empty());

  ServiceLiveShare::sendTranscript(words, dir / "Take_B_transcript.json");
  ASSERT_TRUE(testing_support::waitUntil([&] { return !stub.requests().empty(); }, 30));
  const auto r = stub.requests().at(0);
  EXPECT_EQ(r.method + " " + r.target, "PUT /api/shares/s9/transcript");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer ft");
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"version":0,"words":[["hello",100,400],["world",500,900]]})"));
  std::filesystem::remove(data / "share.json");
}

}  // namespace
}  // namespace recorder
