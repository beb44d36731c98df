// voxmend_bench [recording]: how many seconds of audio voxmend cleans per second of wall-clock
// time on one thread. Without an argument it makes a 10-minute recording first (espeak-ng speech
// with pink noise, AAC, in a temporary folder). A measurement, never run by ctest.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/error.h"
#include "tools/voxmend/voxmend.h"

namespace fs = std::filesystem;

namespace {

int shell(const std::string& command) { return std::system(command.c_str()); }

fs::path makeRecording(const fs::path& folder) {
  const fs::path speech = folder / "speech.wav", recording = folder / "ten-minutes.m4a";
  if (shell("espeak-ng -m -s 165 -w '" + speech.string() +
            "' '<speak>The microphone of a take is rarely studio quality.<break time=\"1200ms\"/>"
            "This tool turns it into a clean and evenly loud voice.<break time=\"1200ms\"/></speak>'") != 0 ||
      shell("ffmpeg -nostdin -y -loglevel error -stream_loop -1 -i '" + speech.string() +
            "' -filter_complex \"anoisesrc=color=pink:amplitude=0.05:sample_rate=22050[n];"
            "[0:a][n]amix=inputs=2:duration=first:normalize=0,aresample=48000\" -t 600 -c:a aac -b:a 128k '" +
            recording.string() + "'") != 0)
    throw std::runtime_error("could not make the recording (needs espeak-ng and ffmpeg)");
  return recording;
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/voxmend-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  int status = 0;
  try {
    const fs::path input = argc > 1 ? fs::path(argv[1]) : makeRecording(folder);
    fs::create_directory(folder / "out");
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    Voxmend::Result r = Voxmend::render(fs::absolute(input), folder / "out" / "clean.wav");
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On a busy machine the processor time says more than the wall-clock time.
    std::printf(
        "audio %.1f s: wall %.2f s (%.1f s of audio per second), processor %.2f s (%.1f s of audio per "
        "second); isolated %s, lag %d\n",
        r.seconds, wall, r.seconds / wall, cpu, r.seconds / cpu, r.isolated ? "yes" : "no", r.lagFrames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "voxmend_bench: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(folder);
  return status;
}
