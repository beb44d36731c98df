// Movie sub-commands: write-movie (a synthetic movie through MovieWriter), bench-movie (encoder
// throughput and drop shares) and filmstrip.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/time/clock.h"
#include "platform/media/encode/asset_writer.h"
#include "recorder/core/take/filmstrip.h"
#include "recorder/core/take/movie_writer.h"
#include "tests/harness/harness.h"
#include "tests/harness/movie_stats.h"

namespace {

using platform::MediaTime;
using platform::PixelBuffer;
using platform::PixelBufferRef;
using platform::SampleBuffer;
using recorder::MovieWriter;

enum class Content { Screen, Camera };

// Synthetic pictures. Screen: a still desktop with windows, a moving pointer and a line of text
// that grows; camera: a textured picture that pans and shimmers over the whole frame.
class FrameMaker {
 public:
  FrameMaker(Content content, int width, int height)
      : content_(content), width_(width), height_(height), pool_(platform::PixelFormat::BGRA, width, height) {
    const int tw = width + 256, th = height + 256;
    texture_.resize(static_cast<size_t>(tw) * th * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint8_t* p = &texture_[(static_cast<size_t>(y) * tw + x) * 4];
        if (content == Content::Screen) {
          bool window = (x / 320 + y / 240) % 3 == 0 && x % 320 > 16 && y % 240 > 24;
          uint8_t base = window ? 236 : static_cast<uint8_t>(40 + y * 60 / th);
          p[0] = base;
          p[1] = window ? base : static_cast<uint8_t>(base + 30);
          p[2] = window ? base : static_cast<uint8_t>(base + 10);
        } else {
          uint8_t noise = static_cast<uint8_t>(seed >> 27);
          p[0] = static_cast<uint8_t>(90 + 60 * std::sin(x * 0.02) + noise);
          p[1] = static_cast<uint8_t>(110 + 50 * std::cos(y * 0.015) + noise);
          p[2] = static_cast<uint8_t>(140 + 40 * std::sin((x + y) * 0.01) + noise);
        }
        p[3] = 255;
      }
    textureWidth_ = tw;
  }

  PixelBufferRef frame(int64_t i) {
    PixelBufferRef px = pool_.make();
    const int ox = content_ == Content::Camera ? static_cast<int>((i * 3) % 256) : 0;
    const int oy = content_ == Content::Camera ? static_cast<int>((i * 2) % 256) : 0;
    for (int y = 0; y < height_; ++y)
      std::copy_n(&texture_[(static_cast<size_t>(y + oy) * textureWidth_ + ox) * 4], static_cast<size_t>(width_) * 4,
                  px->data() + static_cast<size_t>(y) * px->stride());
    if (content_ == Content::Screen) {
      fill(*px, static_cast<int>((i * 7) % std::max(1, width_ - 24)),
           static_cast<int>((i * 5) % std::max(1, height_ - 24)), 24, 24, 20);  // the pointer
      const int glyphs = static_cast<int>(i % 120);
      for (int g = 0; g < glyphs; ++g) fill(*px, 40 + g * 10, height_ / 2, 7, 12, static_cast<uint8_t>(g * 37));
    }
    return px;
  }

 private:
  void fill(PixelBuffer& px, int x0, int y0, int w, int h, uint8_t v) {
    for (int y = std::max(0, y0); y < std::min(height_, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width_, x0 + w); ++x) {
        uint8_t* p = px.data() + static_cast<size_t>(y) * px.stride() + x * 4;
        p[0] = p[1] = p[2] = v;
      }
  }

  Content content_;
  int width_, height_;
  platform::PixelBufferPool pool_;
  std::vector<uint8_t> texture_;
  int textureWidth_ = 0;
};

// 10 ms of a tone: mono float (microphone) or stereo 16-bit (system audio).
SampleBuffer toneBuffer(int64_t index, bool stereo, MediaTime at) {
  auto payload = std::make_shared<platform::AudioPayload>();
  payload->format = {48000, stereo ? 2 : 1, stereo ? platform::SampleFormat::Int16 : platform::SampleFormat::Float32};
  const int frames = 480;
  payload->bytes.resize(static_cast<size_t>(frames) * payload->format.bytesPerFrame());
  for (int f = 0; f < frames; ++f) {
    double v = 0.2 * std::sin(2 * std::numbers::pi * (stereo ? 330.0 : 440.0) * (index * frames + f) / 48000.0);
    if (stereo) {
      auto* s = reinterpret_cast<int16_t*>(payload->bytes.data()) + f * 2;
      s[0] = s[1] = static_cast<int16_t>(v * 32767);
    } else {
      reinterpret_cast<float*>(payload->bytes.data())[f] = static_cast<float>(v);
    }
  }
  return SampleBuffer::audio(std::move(payload), at);
}

std::pair<int, int> parseSize(const std::string& text) {
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
    throw harness::UsageError("--size takes WxH, not \"" + text + "\"");
  return {w, h};
}

platform::VideoSettings settingsFor(Content content, int w, int h, int fps) {
  // The take's screen movie (HEVC at quality 0.88) or camera movie (H.264 at max(3 Mb/s, w×h×3)).
  if (content == Content::Screen)
    return MovieWriter::videoSettings(w, h, fps, platform::VideoCodec::HEVC, MovieWriter::Rate::quality(0.88), 0.5);
  return MovieWriter::videoSettings(w, h, fps, platform::VideoCodec::H264,
                                    MovieWriter::Rate::bitrate(std::max<int64_t>(3'000'000, int64_t{w} * h * 3)), 0.5);
}

struct WriteRun {
  std::filesystem::path out;
  Content content = Content::Screen;
  platform::VideoSettings settings;
  int fps = 60;
  int64_t frames = 180;
  bool mic = false, systemAudio = false, realtime = false;
};

// Without --realtime the run feeds the writer as fast as it takes samples, never faster: the
// QuickTime writer's inputs answer "ready" only once their queues have room, so every sample given
// is written. An input of a writer that is no longer writing answers at once.
class WaitingInput final : public platform::AssetWriterInput {
 public:
  // The input underneath is not live: it neither drops a sample that waited for its encoder.
  WaitingInput(std::shared_ptr<platform::AssetWriterInput> input, const platform::AssetWriter& writer)
      : input_(std::move(input)), writer_(writer) {
    input_->setExpectsMediaDataInRealTime(false);
  }
  bool isReadyForMoreMediaData() const override {
    while (!input_->isReadyForMoreMediaData()) {
      if (writer_.status() != platform::AssetWriter::Status::Writing) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  bool append(const SampleBuffer& sample) override { return input_->append(sample); }
  void markAsFinished() override { input_->markAsFinished(); }
  std::string encoderName() const override { return input_->encoderName(); }
  int64_t droppedSampleCount() const override { return input_->droppedSampleCount(); }
  int64_t lateSampleCount() const override { return input_->lateSampleCount(); }

 private:
  std::shared_ptr<platform::AssetWriterInput> input_;
  const platform::AssetWriter& writer_;
};

class WaitingWriter final : public platform::AssetWriter {
 public:
  explicit WaitingWriter(std::unique_ptr<platform::AssetWriter> writer) : writer_(std::move(writer)) {}
  std::shared_ptr<platform::AssetWriterInput> addVideoInput(const platform::VideoSettings& settings) override {
    return wrap(writer_->addVideoInput(settings));
  }
  std::shared_ptr<platform::AssetWriterInput> addAudioInput(const platform::AudioSettings& settings) override {
    return wrap(writer_->addAudioInput(settings));
  }
  bool startWriting() override { return writer_->startWriting(); }
  void startSession(MediaTime t) override { writer_->startSession(t); }
  void endSession(MediaTime t) override { writer_->endSession(t); }
  void finishWriting() override { writer_->finishWriting(); }
  void cancelWriting() override { writer_->cancelWriting(); }
  Status status() const override { return writer_->status(); }
  std::string error() const override { return writer_->error(); }

 private:
  std::shared_ptr<platform::AssetWriterInput> wrap(std::shared_ptr<platform::AssetWriterInput> input) {
    if (!input) return nullptr;
    return std::make_shared<WaitingInput>(std::move(input), *writer_);
  }
  std::unique_ptr<platform::AssetWriter> writer_;
};

struct WriteResult {
  MovieWriter::Stats stats;
  bool complete = false;
};

WriteResult writeMovie(const WriteRun& run) {
  const auto& clock = platform::MonotonicClock::shared();
  FrameMaker maker(run.content, run.settings.width, run.settings.height);
  MovieWriter writer(run.out, [&run](const std::filesystem::path& path) -> std::unique_ptr<platform::AssetWriter> {
    auto writer = platform::makeQuickTimeWriter(path);
    if (run.realtime) return writer;
    return std::make_unique<WaitingWriter>(std::move(writer));
  });
  writer.addVideo(run.settings);
  std::optional<int> micTrack, systemTrack;
  if (run.mic) micTrack = writer.addAudio(1, 128000);
  if (run.systemAudio) systemTrack = writer.addAudio(2, 192000);
  if (!writer.prepare()) return {};
  const MediaTime roll = clock.now();
  writer.start(roll);
  const auto frameAt = [&](int64_t i) { return roll + MediaTime(i * 1000, run.fps * 1000); };
  const auto audioAt = [&](int64_t k) { return roll + MediaTime(k * 10, 1000); };
  int64_t audioBuffers = 0;
  platform::CaptureDrops lost;  // slots a busy process let pass, as a screen capture counts them
  for (int64_t i = 0; i < run.frames; ++i) {
    const MediaTime pts = frameAt(i);
    if (run.realtime) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, (pts - clock.now()).nanoseconds())));
      // Paced like a capture: a frame whose slot has passed is not made late, it is lost.
      if (i + 1 < run.frames && clock.now() > frameAt(i + 1)) {
        ++lost.late;
        continue;
      }
    }
    for (; audioAt(audioBuffers) <= pts; ++audioBuffers) {
      if (micTrack) writer.appendAudio(toneBuffer(audioBuffers, false, audioAt(audioBuffers)), *micTrack);
      if (systemTrack) writer.appendAudio(toneBuffer(audioBuffers, true, audioAt(audioBuffers)), *systemTrack);
    }
    writer.appendVideo(SampleBuffer::video(maker.frame(i), pts, MediaTime(1, run.fps)).withCaptureDrops(lost));
    lost = {.since = pts};
  }
  const MediaTime end = frameAt(run.frames);
  writer.stop(end);
  const bool complete = writer.finish(end);  // the encoders' drops are final once it has finished
  return {writer.stats(), complete};
}

const harness::HarnessCommand kWriteMovie{
    "write-movie",
    "write-movie --out <file.mov> [--size WxH] [--fps N] [--frames N] [--mic] [--system-audio] [--realtime] [--camera]",
    [](harness::Args& args) {
      WriteRun run;
      run.out = args.option("out", "");
      if (run.out.empty()) return harness::fail("--out is required");
      auto [w, h] = parseSize(args.option("size", "1920x1080"));
      run.fps = static_cast<int>(args.integer("fps", 60, 1, 240));
      run.frames = args.integer("frames", run.fps * 3, 1, 1'000'000);
      run.content = args.flag("camera") ? Content::Camera : Content::Screen;
      run.settings = settingsFor(run.content, w, h, run.fps);
      run.mic = args.flag("mic");
      run.systemAudio = args.flag("system-audio");
      run.realtime = args.flag("realtime");
      WriteResult result = writeMovie(run);
      auto json = harness::statsJson(result.stats);
      json["complete"] = result.complete;
      std::printf("%s\n", json.dump().c_str());
      return result.complete ? 0 : 1;
    }};

// Frames per second one encoder sustains when fed as fast as its input takes frames.
double throughput(Content content, platform::VideoSettings settings, int frames, std::string* encoder) {
  auto path = std::filesystem::temp_directory_path() / "orvanta-bench-movie.mov";
  FrameMaker maker(content, settings.width, settings.height);
  std::vector<PixelBufferRef> pictures;
  for (int i = 0; i < 30; ++i) pictures.push_back(maker.frame(i));
  auto writer = platform::makeQuickTimeWriter(path);
  auto input = writer->addVideoInput(settings);
  if (!input) return 0;
  input->setExpectsMediaDataInRealTime(false);  // every frame is encoded: none waits too long to count
  if (!writer->startWriting()) return 0;
  *encoder = input->encoderName();
  const MediaTime t0 = MediaTime::zero();
  writer->startSession(t0);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Camera-like pictures change every frame; screen-like ones repeat the cycle of 30.
    PixelBufferRef px = content == Content::Camera ? maker.frame(i) : pictures[static_cast<size_t>(i % 30)];
    input->append(SampleBuffer::video(px, MediaTime(i, 60)));
  }
  input->markAsFinished();
  writer->endSession(MediaTime(frames, 60));
  writer->finishWriting();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::filesystem::remove(path);
  return frames / seconds;
}

const harness::HarnessCommand kBenchMovie{
    "bench-movie", "bench-movie [--size WxH] [--frames N] [--seconds S]: encoder throughput and drop shares",
    [](harness::Args& args) {
      auto [w, h] = parseSize(args.option("size", "1920x1080"));
      const int frames = static_cast<int>(args.integer("frames", 240, 1, 1'000'000));
      const double seconds = args.seconds("seconds", 4);
      for (Content content : {Content::Screen, Content::Camera})
        for (auto codec : {platform::VideoCodec::HEVC, platform::VideoCodec::H264})
          for (int threads : {1, 2}) {
            auto settings = settingsFor(content, w, h, 60);
            settings.codec = codec;
            settings.encoderThreads = threads;
            nlohmann::ordered_json line = {{"content", content == Content::Screen ? "screen" : "camera"},
                                           {"codec", codec == platform::VideoCodec::HEVC ? "hevc" : "h264"},
                                           {"threads", threads}};
            std::string encoder;
            line["sustainedFps"] = std::round(throughput(content, settings, frames, &encoder) * 10) / 10;
            line["encoder"] = encoder;
            for (int fps : {30, 60}) {
              WriteRun run{std::filesystem::temp_directory_path() / "orvanta-bench-live.mov",
                           content,
                           settings,
                           fps,
                           static_cast<int64_t>(fps * seconds),
                           false,
                           false,
                           true};
              run.settings.compression.expectedSourceFrameRate = fps;
              WriteResult r = writeMovie(run);
              std::filesystem::remove(run.out);
              double offered = static_cast<double>(run.frames);
              line["dropShareAt" + std::to_string(fps) + "Fps"] =
                  std::round(r.stats.droppedVideoBackpressureCount / offered * 1000) / 1000;
            }
            std::printf("%s\n", line.dump().c_str());
            std::fflush(stdout);
          }
      return 0;
    }};

}  // namespace

namespace {

const harness::HarnessCommand kFilmstrip{"filmstrip",
                                         "filmstrip <movie> --out <dir>: the take's filmstrip, poster and description",
                                         [](harness::Args& args) {
                                           std::filesystem::path movie = args.positional(0);
                                           std::string out = args.option("out", "");
                                           if (out.empty()) return harness::fail("--out is required");
                                           auto r = recorder::Filmstrip::make(movie, movie.stem().string(), out);
                                           nlohmann::ordered_json json = {{"count", r.count},
                                                                          {"filmstripBytes", r.filmstripBytes},
                                                                          {"posterBytes", r.posterBytes},
                                                                          {"filmstripMs", r.filmstripMs},
                                                                          {"posterMs", r.posterMs},
                                                                          {"posterAtS", r.posterAtS}};
                                           std::printf("%s\n", json.dump().c_str());
                                           return 0;
                                         }};

}  // namespace
