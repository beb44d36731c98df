// The live share's picture (size, fitting, the camera bubble) and a whole rendition: segments
// named in order, a poster, and joined segments that play.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/core/concurrency/background_work.h"
#include "platform/core/time/clock.h"
#include "platform/core/concurrency/main_loop.h"
#include "platform/core/concurrency/task.h"
#include "recorder/services/sharing/rendition.h"
#include "recorder/services/sharing/service_live_share.h"
#include "recorder/services/sharing/testing/share_stub.h"
#include "tests/support/wait.h"

namespace recorder {
namespace {

TEST(RenditionTest, Size) {
  const std::array<std::array<double, 4>, 6> rows{{{3024, 1964, 2216, 1440},
                                                   {3840, 2160, 2560, 1440},
                                                   {1920, 1080, 1920, 1080},
                                                   {1513, 983, 1512, 982},
                                                   {1080, 1920, 810, 1440},
                                                   {5120, 1440, 2560, 720}}};
  for (const auto& r : rows)
    EXPECT_EQ(Rendition::size({r[0], r[1]}), (platform::Size{r[2], r[3]})) << r[0] << "x" << r[1];
}

TEST(RenditionTest, FitAndBubble) {
  struct Row {
    int width, height, renditionWidth, renditionHeight;
    platform::PixelRect place;
  };
  const Row rows[] = {
      {3024, 1964, 2216, 1440, {0, 0, 2216, 1440}},  // scales within 1 %: stretched to fill
      {1280, 1024, 1280, 720, {190, 0, 900, 720}},   // pillarboxed
      {1920, 400, 1280, 720, {0, 227, 1280, 267}},   // letterboxed
      {640, 480, 1280, 720, {320, 120, 640, 480}},   // smaller: centred, not enlarged
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Rendition::fit(r.width, r.height, r.renditionWidth, r.renditionHeight), r.place)
        << r.width << "x" << r.height;

  const auto b = Rendition::bubble(1280, 720, 2560, 1440);
  EXPECT_EQ(b.crop, (platform::PixelRect{280, 0, 720, 720}));
  EXPECT_EQ(b.place, (platform::PixelRect{2560 - 346 - 50, 1440 - 50 - 346, 346, 346}));
  EXPECT_EQ(Rendition::bubble(640, 480, 1920, 1080).place,
            (platform::PixelRect{1920 - 259 - 38, 1080 - 38 - 259, 259, 259}));
}

// One colour over the whole buffer.
platform::PixelBufferRef filled(int width, int height, uint32_t bgra) {
  auto p = platform::PixelBuffer::make(platform::PixelFormat::BGRA, width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(p->data() + static_cast<ptrdiff_t>(y) * p->stride());
    std::fill(row, row + width, bgra);
  }
  return p;
}

uint32_t pixel(const platform::PixelBuffer& p, int x, int y) {
  return reinterpret_cast<const uint32_t*>(p.data() + static_cast<ptrdiff_t>(y) * p.stride())[x];
}

// Near enough for a scaled picture: each channel within 24.
bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) return false;
  return true;
}

TEST(RenditionTest, ComposedFrame) {
  constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;
  Rendition::Compositor compositor(1280, 720);
  // A camera whose left half is red and right half blue.
  auto camera = filled(640, 480, kRed);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x)
      reinterpret_cast<uint32_t*>(camera->data() + static_cast<ptrdiff_t>(y) * camera->stride())[x] = kBlue;
  auto frame = compositor.compose(*filled(1920, 400, kWhite), camera.get());
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width(), 1280);
  EXPECT_TRUE(near(pixel(*frame, 640, 360), kWhite));
  EXPECT_EQ(pixel(*frame, 640, 100), kBlack);  // the bar above the letterboxed picture
  EXPECT_EQ(pixel(*frame, 10, 710), kBlack);   // the bar below it
  // The bubble: D = 173, q = 25, in the lower-right corner, mirrored (blue on the left).
  const int left = 1280 - 173 - 25, top = 720 - 25 - 173, mid = top + 86;
  EXPECT_TRUE(near(pixel(*frame, left + 40, mid), kBlue));
  EXPECT_TRUE(near(pixel(*frame, left + 133, mid), kRed));
  EXPECT_EQ(pixel(*frame, left + 2, top + 2), kBlack);  // outside the disc
  EXPECT_EQ(pixel(*frame, 1280 - 10, mid), kBlack);     // the margin
  // No camera frame: no bubble.
  frame = compositor.compose(*filled(1920, 400, kWhite), nullptr);
  EXPECT_EQ(pixel(*frame, left + 40, mid), kBlack);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A 5 s rendition against the stub: segments in order with their durations, a poster at most
// 1280 wide (the sizes of larger screens are in RenditionTest), and the joined segments play as H.264 with mono 48 kHz AAC.
TEST(ServiceLiveShareTest, FiveSecondRendition) {
  testing::privateHome();
  testing::ShareStub stub;
  const platform::Clock& clock = platform::MonotonicClock::shared();
  auto screen = filled(1280, 720, 0xFF3070B0);
  std::shared_ptr<ServiceLiveShare> share = ServiceLiveShare::make(
      {stub.endpoint(), "tok", true}, {1280, 720},
      [&] { return std::optional<platform::SampleBuffer>(platform::SampleBuffer::video(screen, clock.now())); },
      [] { return std::optional<platform::SampleBuffer>(); }, clock);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->size(), (platform::Size{1280, 720}));
  const platform::MediaTime start = clock.now();
  std::vector<std::string> created;
  share->begin(start, "Take_R", [&](const std::string& id, const std::string&, bool) { created.push_back(id); });

  // The microphone: 20 ms of a tone at a time, on time.
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->format = {48000, 1, platform::SampleFormat::Float32};
  payload->bytes.resize(960 * 4);
  for (int i = 0; i < 960; ++i) reinterpret_cast<float*>(payload->bytes.data())[i] = 0.2f * std::sin(i * 0.0576f);
  for (int n = 0; n < 250; ++n) {
    const platform::MediaTime at = start + platform::MediaTime(n * 20, 1000);
    while (clock.now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    share->appendAudio(platform::SampleBuffer::audio(payload, at));
  }
  const platform::MediaTime end = clock.now();
  platform::MainLoop loop;
  std::optional<std::optional<LiveShare::Link>> link;
  platform::spawn(loop, [](std::shared_ptr<ServiceLiveShare> s, platform::MediaTime at, auto* out) -> platform::Task<> {
    *out = co_await s->finish(at, 5000);
  }(share, end, &link));
  ASSERT_TRUE(loop.runUntil([&] { return link.has_value(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(platform::BackgroundWork::shared().drain(std::chrono::seconds(60)));  // the end's own thread
  ASSERT_TRUE(*link);
  EXPECT_EQ((*link)->url, "https://share.example/s/s1");
  EXPECT_EQ(created, std::vector<std::string>{"s1"});

  // The poster uploads beside the segments; the end does not wait for it.
  EXPECT_TRUE(testing_support::waitUntil(
      [&] {
        for (const auto& r : stub.requests())
          if (r.target == "/api/shares/s1/poster") return true;
        return false;
      },
      60));
  const auto requests = stub.requests();
  testing_support::TempDir tmp("orvanta-rendition");
  std::ofstream joined(tmp.path() / "joined.mp4", std::ios::binary);
  std::vector<std::string> segments;
  std::optional<std::string> poster;
  for (const auto& r : requests) {
    if (r.target == "/api/shares/s1/live/init") {
      ASSERT_TRUE(segments.empty()) << "the initialisation segment comes first";
      joined << r.body;
    } else if (r.target.rfind("/api/shares/s1/live/seg/", 0) == 0) {
      segments.push_back(r.target.substr(std::string("/api/shares/s1/live/seg/").size()));
      joined << r.body;
    } else if (r.target == "/api/shares/s1/poster") {
      poster = r.body;
    }
  }
  joined.close();
  ASSERT_GE(segments.size(), 2u) << ::testing::PrintToString(segments);
  SCOPED_TRACE(::testing::PrintToString(segments));
  double total = 0;
  for (size_t n = 0; n < segments.size(); ++n) {
    SCOPED_TRACE(segments[n]);
    const std::string prefix = std::to_string(n) + "?d=";
    ASSERT_EQ(segments[n].rfind(prefix, 0), 0u);
    const std::string d = segments[n].substr(prefix.size());
    EXPECT_EQ(d.size() - d.find('.'), 4u);  // three decimals
    // A segment begins at a key frame (one at least every 2 s of frames; a loaded machine draws
    // fewer frames, so a key frame can come a little later).
    if (n + 1 < segments.size()) {
      EXPECT_GE(std::stod(d), 0.9);
    }
    total += std::stod(d);
  }
  EXPECT_NEAR(total, 5.0, 0.6);
  EXPECT_EQ(stub.calls().back(), "POST /api/shares/s1/live/end");

  const std::string file = (tmp.path() / "joined.mp4").string();
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                file + "'"),
            "h264,1280,720\n");
  EXPECT_EQ(
      run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 '" +
          file + "'"),
      "aac,48000,1\n");
  const double seconds = std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
  EXPECT_NEAR(seconds, 5.0, 0.6);

  ASSERT_TRUE(poster);
  std::ofstream(tmp.path() / "poster.jpg", std::ios::binary) << *poster;
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                (tmp.path() / "poster.jpg").string() + "'"),
            "mjpeg,1280,720\n");
}

}  // namespace
}  // namespace recorder
