#include "tests/support/media_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testing_support {

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-media-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    std::filesystem::path made = pattern;
    static struct Cleanup {
      std::filesystem::path path;
      ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } cleanup{made};
    return made;
  }();
  return folder;
}

std::filesystem::path fixtureMovie(const std::string& name, const std::string& arguments) {
  static std::mutex mutex;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(name); it != made.end()) return it->second;
  std::filesystem::path path = scratchFolder() / name;
  CommandResult r =
      run("ffmpeg -nostdin -y -hide_banner -loglevel error " + arguments + " " + shellQuote(path.string()));
  if (r.exitCode != 0) throw std::runtime_error("ffmpeg could not make " + name);
  made[name] = path;
  return path;
}

std::filesystem::path quarterTurnMovie() {
  auto upright = fixtureMovie("pattern.mp4", "-f lavfi -i testsrc=s=320x240:r=10:d=0.5 -c:v libx264 -pix_fmt yuv420p");
  return fixtureMovie("quarter-turn.mov", "-i " + shellQuote(upright.string()) + " -c copy -metadata:s:v:0 rotate=90");
}

std::filesystem::path twoSecondMovie() {
  return fixtureMovie("two-seconds.mov",
                      "-f lavfi -i testsrc=s=160x120:r=10:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 "
                      "-pix_fmt yuv420p -c:a aac -shortest");
}

std::filesystem::path absurdDurationMovie(const std::filesystem::path& folder) {
  std::ifstream in(twoSecondMovie(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The movie header: version 0, then creation and modification times, time scale and duration.
  const size_t mvhd = bytes.find("mvhd");
  if (mvhd == std::string::npos) throw std::runtime_error("two-seconds.mov has no movie header");
  const unsigned char header[8] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff};  // 1 tick a second, 2^32 - 1 ticks
  bytes.replace(mvhd + 16, 8, reinterpret_cast<const char*>(header), 8);
  const auto absurd = folder / "absurd.mov";
  std::ofstream(absurd, std::ios::binary) << bytes;
  return absurd;
}

}  // namespace testing_support
