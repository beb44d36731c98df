// headfinder: faces, mouth opening, bodies and shot cuts of a video, as a JSON track file for
// automatic framing. Standard output carries only JSON lines: progress, then the summary or an
// error (exit status 0 or 1).
#include <chrono>
#include <cmath>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "platform/media/decode/movie_reader.h"
#include "platform/media/decode/video_track_info.h"
#include "platform/vision/face_detector.h"
#include "tools/common/json_line.h"
#include "tools/common/output_file.h"
#include "tools/headfinder/command_line.h"
#include "tools/headfinder/track_file.h"
#include "tools/headfinder/vision_pipeline.h"

namespace {

int run(const headfinder::CommandLine& line, tools::JsonLineOutput& output) {
  using namespace headfinder;
  const auto t0 = std::chrono::steady_clock::now();
  Analysis a;
  a.input = line.input;
  a.fps = line.fps;
  try {
    tools::checkOutput(line.output, {line.input}, tools::MissingFolders::create);
  } catch (const platform::Error& e) {
    return output.error("Couldn't write " + line.output.string() + ": " + e.message());
  }
  platform::VideoTrackInfo track;
  try {
    track = platform::readVideoTrack(line.input);
  } catch (const platform::Error& e) {
    // A file that cannot be read says why, as every reader of media files does.
    return output.error(e.is(platform::MediaFileCode::noVideoTrack) ? "This file has no video" : e.message());
  }
  if (track.naturalWidth <= 0 || track.naturalHeight <= 0) return output.error("This file has no video");
  a.videoWidth = track.naturalWidth;
  a.videoHeight = track.naturalHeight;
  a.durationMs = track.duration.isNumeric() ? track.duration.seconds() * 1000 : 0;
  const auto [sw, sh] = decodeSize(track.naturalWidth, track.naturalHeight, line.decodeLong);

  std::optional<platform::MovieReader> reader;
  try {
    platform::MovieReader::Options options;
    options.audio = false;
    // Frames as most decoders make them (shared, not copied) and as stored: only the sampled
    // ones are scaled to the analysis size and turned upright, on the vision thread.
    options.pixelFormat = platform::PixelFormat::I420;
    options.decoderThreads = 0;
    reader.emplace(line.input, options);
  } catch (const platform::Error& e) {
    return output.error(e.message());
  }
  const platform::MovieReader::VideoTrack stored = reader->videoTrack().value_or(platform::MovieReader::VideoTrack{});
  VisionPipeline vision({sw, sh, stored.rotation, stored.mirrored});
  std::vector<double> sampled;  // ms of each sampled frame
  CutDetector cuts;
  size_t cutsBefore = 0;  // cuts found up to the sample before
  const double step = 1000 / a.fps;
  double next = 0, lastProgress = -1;
  while (auto sample = reader->nextSample()) {
    const platform::PixelBufferRef& frame = sample->imageBuffer();
    if (!frame || !sample->presentationTime().isNumeric()) continue;
    const double ms = sample->presentationTime().seconds() * 1000;
    if (!std::isfinite(ms)) continue;
    cuts.addFrame(lumaGrid(*frame, stored.rotation % 180 != 0), ms);
    if (next > ms + 0.5) continue;
    next = step * (std::floor(ms / step) + 1);
    sampled.push_back(ms);
    vision.submit(frame, ms, sampled.size() % 2 == 1, cuts.cuts().size() != cutsBefore);  // bodies on 0, 2, 4, …
    cutsBefore = cuts.cuts().size();
    if (a.durationMs > 0) {
      const double p = std::round(ms / a.durationMs * 50) / 50;
      if (p > lastProgress) {
        lastProgress = p;
        output.progress(std::min(p, 1.0));
      }
    }
  }
  if (std::string error = reader->readError(); !error.empty()) return output.error(error);
  VisionPipeline::Results seen = vision.finish();
  for (size_t i = 0; i < seen.samples.size(); ++i) {
    VisionResult& r = seen.samples[i];
    a.bodies.push_back(std::move(r.bodies));
    a.people.push_back(std::move(r.persons));
    a.samples.push_back({sampled[i], r.face, r.luma});
  }
  a.edges = std::move(seen.edges);
  a.cuts = cuts.cuts();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  const platform::Json trackFile = headfinder::trackFile(a, elapsed.count());
  writeTrackFile(line.output, line.input, trackFile);
  return output.finish(summaryLine(trackFile));
}

}  // namespace

int main(int argc, char** argv) {
  const auto line = headfinder::parseCommandLine(std::vector<std::string>(argv, argv + argc));
  tools::JsonLineOutput& output = tools::JsonLineOutput::shared();
  if (!line) return output.error(headfinder::kUsage);
  try {
    return run(*line, output);
  } catch (const platform::Error& e) {
    return output.error(e.message());
  } catch (const std::exception& e) {
    return output.error(e.what());
  }
}
