#include "tools/mediafit/modes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/data/json.h"
#include "platform/media/encode/movie_transcoder.h"
#include "platform/media/encode/stream_muxer.h"
#include "platform/media/decode/video_track_info.h"
#include "tools/common/output_file.h"
#include "tools/mediafit/probe.h"

namespace mediafit {

namespace {

using Clock = std::chrono::steady_clock;

// At most one progress line every 0.5 s.
class ProgressLines {
 public:
  explicit ProgressLines(tools::JsonLineOutput& output) : output_(output) {}
  void offer(double fraction) {
    const auto now = Clock::now();
    if (written_ && now - last_ < std::chrono::milliseconds(500)) return;
    written_ = true;
    last_ = now;
    output_.progress(fraction);
  }

 private:
  tools::JsonLineOutput& output_;
  Clock::time_point last_;
  bool written_ = false;
};

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

platform::MovieFileType fileTypeFor(const std::filesystem::path& output) {
  std::string ext = output.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".mov" ? platform::MovieFileType::QuickTime : platform::MovieFileType::MPEG4;
}

// Writes the transcoded input through "<output>.part", with progress lines on the way (the first
// one at the start when `progressFromStart`, else with the first frame).
platform::TranscodeResult transcodeInto(const CommandLine& line, platform::TranscodeOptions options,
                                        ProgressLines& progress, bool progressFromStart) {
  tools::OutputFile file(line.output, {line.input});
  if (progressFromStart) progress.offer(0);
  options.onProgress = [&](double fraction) { progress.offer(fraction); };
  const platform::TranscodeResult result = platform::transcodeMovie(line.input, file.partPath(), options);
  file.commit();
  return result;
}

}  // namespace

int normaliseFrameRate(double nominal) {
  if (!(nominal > 1)) return 30;
  return static_cast<int>(std::min<long>(std::lround(nominal), 240));
}

int64_t conformBitRate(int width, int height, int frameRate) {
  return std::max<int64_t>(1'500'000, static_cast<int64_t>(double(width) * height * frameRate * 0.12));
}

nlohmann::json runProbe(const CommandLine& line) { return probeLine(probeOf(platform::readVideoTrack(line.input))); }

nlohmann::json runNormalise(const CommandLine& line, tools::JsonLineOutput& output) {
  const platform::VideoTrackInfo track = platform::readVideoTrack(line.input);
  const Probe probe = probeOf(track);
  const auto start = Clock::now();
  ProgressLines progress(output);

  platform::TranscodeOptions options;
  options.fileType = platform::MovieFileType::QuickTime;
  options.frameRate = normaliseFrameRate(track.nominalFrameRate);
  options.compression.quality = 1.0;
  const platform::TranscodeResult result = transcodeInto(line, options, progress, true);
  return {{"ok", true},
          {"width", result.width},
          {"height", result.height},
          {"reasons", probe.reasons},
          {"ms", millisecondsSince(start)}};
}

nlohmann::json runConform(const CommandLine& line, tools::JsonLineOutput& output) {
  const auto start = Clock::now();
  const platform::VideoTrackInfo track = platform::readVideoTrack(line.input);
  // The bounding box of the upright picture, cut to even sizes.
  const auto& t = track.transform;
  const double w0 = track.naturalWidth, h0 = track.naturalHeight;
  const double xs[] = {0, t.a * w0, t.c * h0, t.a * w0 + t.c * h0};
  const double ys[] = {0, t.b * w0, t.d * h0, t.b * w0 + t.d * h0};
  const long width = std::lround(*std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4)) / 2 * 2;
  const long height = std::lround(*std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4)) / 2 * 2;

  ProgressLines progress(output);
  platform::TranscodeOptions options;
  options.fileType = fileTypeFor(line.output);
  options.frameRate = line.frameRate;
  options.compression.averageBitRate = conformBitRate(int(width), int(height), line.frameRate);
  options.compression.profileLevel = platform::ProfileLevel::H264HighAutoLevel;
  options.compression.maxKeyFrameInterval = line.frameRate;
  options.compression.maxKeyFrameIntervalDuration = 1.0;
  options.compression.allowFrameReordering = false;
  const platform::TranscodeResult result = transcodeInto(line, options, progress, false);
  return {{"ok", true},
          {"width", result.width},
          {"height", result.height},
          {"fps", line.frameRate},
          {"ms", millisecondsSince(start)}};
}

nlohmann::json runMux(const CommandLine& line) {
  tools::OutputFile file(line.output, {line.input, line.audio});
  platform::muxStreams(line.input, line.audio, file.partPath(), fileTypeFor(line.output));
  file.commit();
  return {{"ok", true}, {"out", std::filesystem::absolute(line.output).string()}};
}

}  // namespace mediafit
