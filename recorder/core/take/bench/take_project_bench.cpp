// Reads an editor project that cuts one take of 3,000 words into 3,000 clips, each naming it its
// own way, and prints one JSON line: {"clips", "words", "seconds", "peakMegabytes"}.
// scripts/bench-take-project.sh runs it and judges the figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>

#include "platform/core/data/json.h"
#include "recorder/core/take/take.h"
#include "tests/support/temp_dir.h"

int main() {
  using platform::Json;
  constexpr int kWords = 3000, kClips = 3000;
  testing_support::TempDir dir("orvanta-take-bench");
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
  };
  write("Take_main.mov", "");
  write("Take_source.mov", "");
  Json words = Json::array();
  for (int i = 0; i < kWords; ++i)
    words.push_back(
        {{"text", "word" + std::to_string(i)}, {"startMs", i * 400}, {"endMs", i * 400 + 300}, {"confidence", 0.9}});
  write("Take_source_transcript.json", Json{{"words", words}, {"aligned", true}, {"timeBase", "screenFile"}}.dump());
  // Each clip spells the take its own way, as an editor might: through one of 600 linked folders,
  // and as the movie, "./" the movie or one of the take's other files.
  const std::string names[] = {"Take_source.mov", "./Take_source.mov", "Take_source_sync.json",
                               "Take_source_webcam.mov", "Take_source_transcript.json"};
  constexpr int kSpellings = static_cast<int>(std::size(names));
  Json clips = Json::array();
  for (int i = 0; i < kClips; ++i) {
    const std::string folder = "linked" + std::to_string(i / kSpellings);
    if (i % kSpellings == 0) std::filesystem::create_directory_symlink(dir.path(), dir.path() / folder);
    clips.push_back(
        {{"path", folder + "/" + names[i % kSpellings]}, {"durationMs", 400}, {"inMs", (i % kWords) * 400}});
  }
  write("Take_main_project.json", Json{{"version", 1}, {"mainDurationMs", 0}, {"clips", clips}}.dump());

  const auto began = std::chrono::steady_clock::now();
  const recorder::Take take = recorder::Take::load((dir.path() / "Take_main.mov").string(), false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const Json line{{"clips", take.clips.size()},
                  {"words", take.words.size()},
                  {"seconds", platform::roundedTo(seconds, 3)},
                  {"peakMegabytes", platform::roundedTo(usage.ru_maxrss / 1024.0, 1)}};
  std::printf("%s\n", platform::encodeCompact(line).c_str());
  return 0;
}
