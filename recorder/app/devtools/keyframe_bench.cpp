// The keyframe bench: the first seconds of a movie encoded twice with the take's own video
// settings, a keyframe every 1.0 s and every 0.5 s, with the size, rate and keyframes of each.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/core/data/json.h"
#include "platform/core/data/uuid.h"
#include "platform/media/encode/asset_writer.h"
#include "platform/media/decode/movie_reader.h"
#include "platform/media/decode/video_track_info.h"
#include "recorder/app/devtools/a0_tools.h"
#include "recorder/core/take/movie_writer.h"

namespace recorder {

namespace fs = std::filesystem;

int A0Tools::benchKeyframes(const std::string& path) { return benchKeyframes(path, platform::makeQuickTimeWriter); }

int A0Tools::benchKeyframes(const std::string& path, const WriterFactory& makeWriter) {
  const fs::path movie = expandTilde(path);
  const auto secondsValue = value("--seconds");
  const double window = secondsValue ? secondsOr(*secondsValue, 30) : 30;
  const bool camera = movie.filename().string().find("_webcam") != std::string::npos;

  platform::VideoTrackInfo track;
  try {
    track = platform::readVideoTrack(movie);
  } catch (const std::exception&) {
    std::printf("no video track\n");
    return 1;
  }
  const int w = track.naturalWidth, h = track.naturalHeight;
  const platform::VideoCodec codec = camera ? platform::VideoCodec::H264 : platform::VideoCodec::HEVC;
  const MovieWriter::Rate rate = camera ? MovieWriter::Rate::bitrate(std::max<int64_t>(int64_t(3) * w * h, 3000000))
                                        : MovieWriter::Rate::quality(0.88);
  const int fps = camera ? 30 : 60;
  std::printf("bench-keyframes: %s %d\u00d7%d nominal %s fps, first %s s, %s %s\n", movie.filename().c_str(), w, h,
              platform::shortestDecimal(track.nominalFrameRate).c_str(), platform::shortestDecimal(window).c_str(),
              camera ? "avc1" : "hvc1", camera ? "bitrate" : "quality 0.88");
  std::fflush(stdout);

  const fs::path folder = fs::temp_directory_path() / ("orvanta-kf-" + platform::randomUuid().substr(0, 6));
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct Output {
    double interval;
    fs::path file;
    std::unique_ptr<platform::AssetWriter> writer;
    std::shared_ptr<platform::AssetWriterInput> input;
  };
  std::vector<Output> outputs;
  try {
    for (double interval : {1.0, 0.5}) {
      Output o{interval, folder / ("kf" + platform::shortestDecimal(interval) + ".mov"), nullptr, nullptr};
      o.writer = makeWriter(o.file);
      o.input = o.writer->addVideoInput(MovieWriter::videoSettings(w, h, fps, codec, rate, interval));
      if (!o.input) throw std::runtime_error("no encoder");
      o.input->setExpectsMediaDataInRealTime(false);
      if (!o.writer->startWriting()) throw std::runtime_error(o.writer->error());
      outputs.push_back(std::move(o));
    }
  } catch (const std::exception&) {
    outputs.clear();
    fs::remove_all(folder, ec);
    return 1;
  }
  std::optional<platform::MovieReader> reader;
  try {
    reader.emplace(movie, platform::MovieReader::Options{
                              .video = true, .pixelFormat = platform::PixelFormat::NV12, .audio = false});
  } catch (const std::exception&) {
    outputs.clear();
    fs::remove_all(folder, ec);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const platform::MediaTime limit = platform::MediaTime::fromSeconds(window);
  int frames = 0;
  platform::MediaTime first, end;
  while (auto sample = reader->nextSample()) {
    if (!sample->isVideo()) continue;
    const platform::MediaTime pts = sample->presentationTime();
    if (frames == 0) {
      first = pts;
      for (auto& o : outputs) o.writer->startSession(pts);
    }
    if (pts - first >= limit) break;
    for (auto& o : outputs) {
      // A writer that has failed will never be ready again: it gets no more frames.
      while (!o.input->isReadyForMoreMediaData() && o.writer->status() == platform::AssetWriter::Status::Writing)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (o.writer->status() == platform::AssetWriter::Status::Writing) o.input->append(*sample);
    }
    const platform::MediaTime duration = sample->duration();
    end = pts + (duration.isValid() ? duration : platform::MediaTime::fromSeconds(1.0 / fps));
    ++frames;
  }
  for (auto& o : outputs) {
    o.input->markAsFinished();
    if (frames > 0) o.writer->endSession(end);
    o.writer->finishWriting();
    if (o.writer->status() != platform::AssetWriter::Status::Completed)
      std::fprintf(stderr, "bench-keyframes: the %s s encode failed: %s\n",
                   platform::shortestDecimal(o.interval).c_str(), o.writer->error().c_str());
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<double, int64_t> sizes;
  for (auto& o : outputs) {
    const auto size = fs::file_size(o.file, ec);
    const int64_t bytes = ec ? 0 : static_cast<int64_t>(size);
    sizes[o.interval] = bytes;
    std::printf("  keyframes every %.1f s: %8.2f MB  (%.2f Mbps)  %lld keyframes / %d frames\n", o.interval,
                bytes / 1e6, bytes * 8 / window / 1e6, static_cast<long long>(platform::countKeyframes(o.file)),
                frames);
  }
  if (sizes.count(1.0) && sizes.count(0.5) && sizes[1.0] >= 1)
    std::printf("  0.5 s vs 1 s: %+.1f%% size  (both encodes together took %.1f s)\n",
                (static_cast<double>(sizes[0.5]) / sizes[1.0] - 1) * 100, elapsed);
  std::fflush(stdout);
  outputs.clear();
  fs::remove_all(folder, ec);
  return 0;
}

}  // namespace recorder
