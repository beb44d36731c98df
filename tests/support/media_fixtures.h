// Test helpers for media: fixture movies made at test time with the ffmpeg command-line tool,
// and running a command to read its output (ffprobe, the test driver).
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

struct CommandResult {
  int exitCode = -1;   // the exit status, or 128 + signal number
  std::string output;  // standard output
};

// Runs `command` with /bin/sh and collects its standard output (standard error passes through).
CommandResult run(const std::string& command);

// A folder for this test process's files, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();

// Runs "ffmpeg -y -loglevel error <arguments> <scratch>/<name>" once per process and name and
// returns the file's path. Throws std::runtime_error when ffmpeg fails.
std::filesystem::path fixtureMovie(const std::string& name, const std::string& arguments);

// A 320x240 test pattern (0.5 s, 10 fps) whose display matrix turns it a quarter turn
// counter-clockwise (ffmpeg's rotate=90 tag): upright it is 240x320 with the pattern's left
// edge (a black bar) at the bottom.
std::filesystem::path quarterTurnMovie();

// A two-second movie: a 160x120 test pattern at 10 fps and a 440 Hz tone.
std::filesystem::path twoSecondMovie();

// A copy of twoSecondMovie() in `folder` whose movie header claims 2^32 - 1 seconds.
std::filesystem::path absurdDurationMovie(const std::filesystem::path& folder);

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

}  // namespace testing_support
