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
#include "tools/headfinder/vision_workers.h"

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
    options.pixelFormat = platform::PixelFormat::NV12;
    options.upright = true;  // a phone's sideways frames as they are shown, so faces stand up
    options.width = sw;
    options.height = sh;
    reader.emplace(line.input, options);
  } catch (const platform::Error& e) {
    return output.error(e.message());
  }
  // Two workers keep two cores busy with the detectors while this thread decodes.
  VisionWorkers vision(2);
  std::vector<std::pair<double, double>> sampled;  // ms and mean luma of each sampled frame
  CutDetector cuts;
  const double step = 1000 / a.fps;
  double next = 0, lastProgress = -1;
  while (auto sample = reader->nextSample()) {
    const platform::PixelBufferRef& frame = sample->imageBuffer();
    if (!frame || !sample->presentationTime().isNumeric()) continue;
    const double ms = sample->presentationTime().seconds() * 1000;
    if (!std::isfinite(ms)) continue;
    cuts.addFrame(lumaGrid(*frame), ms);
    if (next > ms + 0.5) continue;
    next = step * (std::floor(ms / step) + 1);
    sampled.emplace_back(ms, meanLuma(*frame));
    a.edges.add(*frame);
    vision.submit(frame, sampled.size() % 2 == 1);  // body pose on samples 0, 2, 4, …
    if (a.durationMs > 0) {
      const double p = std::round(ms / a.durationMs * 50) / 50;
      if (p > lastProgress) {
        lastProgress = p;
        output.progress(std::min(p, 1.0));
      }
    }
  }
  if (std::string error = reader->readError(); !error.empty()) return output.error(error);
  std::vector<VisionResult> seen = vision.finish();
  for (size_t i = 0; i < seen.size(); ++i) {
    a.bodies.push_back(std::move(seen[i].bodies));
    a.people.push_back(std::move(seen[i].persons));
    a.samples.push_back({sampled[i].first, seen[i].face, sampled[i].second});
  }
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
