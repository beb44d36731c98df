#include "tests/support/tone_player.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/media_fixtures.h"

extern char** environ;

namespace testing_support {

TonePlayer::TonePlayer() {
  path_ = scratchFolder() / ("tone-" + std::to_string(getpid()) + ".wav");
  if (run("sox -n -r 48000 -c 1 " + shellQuote(path_.string()) + " synth 60 sine 440 vol 0.5").exitCode != 0) return;
  std::string file = path_.string();
  const char* argv[] = {"paplay", "--latency-msec=20", file.c_str(), nullptr};
  if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
}

TonePlayer::~TonePlayer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace testing_support
