// The camera and microphone sub-commands of the test driver, run as a user would run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/media_fixtures.h"
#include "tests/support/tone_player.h"
#include "tests/support/tree_dirs.h"

namespace {

using nlohmann::json;
using testing_support::run;
using testing_support::shellQuote;

std::string harness() { return shellQuote((testing_support::binaryDir() / "tests/harness/recorder-harness").string()); }

json runHarness(const std::string& arguments, int expectedExit = 0) {
  auto result = run(harness() + " " + arguments);
  EXPECT_EQ(result.exitCode, expectedExit) << result.output;
  try {
    return json::parse(result.output);
  } catch (const json::exception&) {
    ADD_FAILURE() << "not JSON: " << result.output;
    return json::object();
  }
}

TEST(CameraHarnessTest, DevicesWithoutCameraOrSoundServer) {
  auto out = runHarness("devices", 0);
  // No sound server: a socket that does not exist. The test machines have no camera.
  auto bare = run("PULSE_SERVER=unix:/nonexistent/orvanta/native " + harness() + " devices");
  ASSERT_EQ(bare.exitCode, 0) << bare.output;
  auto listed = json::parse(bare.output);
  EXPECT_TRUE(listed["cameras"].is_array());
  EXPECT_TRUE(listed["microphones"].empty());
  EXPECT_TRUE(listed["defaultMicrophoneID"].is_null());
  if (std::getenv("PULSE_SERVER")) {
    // With the private server: its null sink's monitor is the default microphone.
    EXPECT_EQ(out["defaultMicrophoneID"], "orvanta_null.monitor");
    bool found = false;
    for (const auto& mic : out["microphones"])
      found = found || (mic["uniqueID"] == "orvanta_null.monitor" && mic["transport"] == "virtual");
    EXPECT_TRUE(found) << out.dump();
  }
}

TEST(CameraHarnessTest, MovieLoopsAsCameraAndMicrophone) {
  std::filesystem::path movie;
  try {
    movie = testing_support::fixtureMovie(
        "ten-seconds.mov",
        "-f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac");
  } catch (const std::exception& error) {
    GTEST_SKIP() << "cannot make the test movie: " << error.what();
  }
  // Until the movie has looped (300 frames), however long the machine takes.
  auto out = runHarness("fake-av --movie " + shellQuote(movie.string()) + " --frames 331 --seconds 240");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["cameraLive"], 1);
  EXPECT_EQ(out["microphoneLive"], 1);
  EXPECT_EQ(out["cameraName"], "Self-test video");
  EXPECT_TRUE(out["frameTimesIncrease"].get<bool>());
  EXPECT_TRUE(out["audioTimesIncrease"].get<bool>());
  EXPECT_LE(out["maxFrameStepMs"].get<double>(), 1000.0 / 30 + 0.01);  // no step over one frame, loop included
  EXPECT_GT(out["frames"].get<int>(), 330);                            // past the loop point
  EXPECT_GT(out["buffers"].get<int>(), 0);
  EXPECT_FALSE(out["capture"].contains("camera"));
  EXPECT_FALSE(out["capture"].contains("cameraFrameAgeMs"));
}

TEST(CameraHarnessTest, MicrophoneHearsATone) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no private PulseAudio (run through session.sh --pulse)";
  testing_support::TonePlayer tone;
  if (!tone.playing()) GTEST_SKIP() << "cannot play a tone (sox or paplay missing)";
  auto out = runHarness("mic --until-heard --seconds 120");
  SCOPED_TRACE(out.dump());
  EXPECT_TRUE(out["microphoneLive"].get<bool>());
  EXPECT_GT(out["maxLevel"].get<double>(), 0.0);
  EXPECT_GT(out["buffers"].get<int>(), 0);
  EXPECT_EQ(out["capture"]["microphone"]["transport"], "virtual");
  EXPECT_TRUE(out["capture"].contains("micBufferAgeMs"));
}

}  // namespace
