// TonePlayer: plays a steady 440 Hz tone into the sound server's default sink for as long as it
// lives (sox makes the tone file, paplay plays it with a short latency so that a null sink's
// monitor delivers it in real time).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace testing_support {

class TonePlayer {
 public:
  TonePlayer();
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  // False when sox or paplay is missing or would not start.
  bool playing() const { return pid_ > 0; }

 private:
  std::filesystem::path path_;
  pid_t pid_ = 0;
};

}  // namespace testing_support
