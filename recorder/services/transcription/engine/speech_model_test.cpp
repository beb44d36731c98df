#include "recorder/services/transcription/engine/speech_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/time/clock.h"
#include "platform/core/concurrency/main_loop.h"
#include "tests/support/temp_dir.h"

namespace recorder {
namespace {

using Stage = SpeechModel::Stage;
using namespace std::chrono_literals;

void writeBytes(const std::filesystem::path& file, uintmax_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file).put('x');
  std::filesystem::resize_file(file, size);  // sparse: no disk used
}

struct SpeechModelTest : ::testing::Test {
  platform::ManualClock clock;
  platform::MainLoop loop{clock};
  testing_support::TempDir dir{"orvanta-speech-model"};
  std::filesystem::path cache = dir.path() / "cache";
  SpeechModel model{loop, [this] { return cache; }};

  // Fires the next poll and waits until its measurement has come back.
  void tickUntil(int64_t received) {
    clock.advanceMilliseconds(500);
    EXPECT_TRUE(loop.runUntil([&] { return model.stage() == Stage::downloading(received); }, 30s))
        << "published " << model.stage().received << ", wanted " << received;
  }
};

TEST_F(SpeechModelTest, StartsCheckingWithoutPolling) {
  loop.runUntilIdle();
  EXPECT_EQ(model.stage(), Stage::checking());
  EXPECT_FALSE(model.polling());
}

TEST_F(SpeechModelTest, MeasuresTheDownloadAndNeverGoesBack) {
  model.set(Stage::downloading(0));
  EXPECT_TRUE(model.polling());
  tickUntil(0);  // the cache folder does not exist yet
  writeBytes(cache / "Encoder.mlmodelc" / "weights.bin", 1000);
  writeBytes(cache / ".download-1-Decoder", 24);  // a transfer in flight
  tickUntil(1024);

  // Setting 0 again keeps the poll running; the next tick measures again.
  model.set(Stage::downloading(0));
  EXPECT_TRUE(model.polling());
  EXPECT_EQ(model.stage(), Stage::downloading(0));
  tickUntil(1024);

  // A count that was set is a floor.
  model.set(Stage::downloading(5000));
  tickUntil(5000);

  // Measured counts are capped at the expected size.
  writeBytes(cache / "huge.bin", SpeechModel::expectedBytes + 10);
  tickUntil(SpeechModel::expectedBytes);

  const auto now = std::chrono::system_clock::now();
  model.set(Stage::preparing(now));
  EXPECT_FALSE(model.polling());
  clock.advanceMilliseconds(2000);
  loop.runUntilIdle();
  EXPECT_EQ(model.stage(), Stage::preparing(now));
  model.set(Stage::failed("no network"));
  EXPECT_EQ(model.stage().error, "no network");
}

TEST(SpeechModelFolderTest, CountsRegularFilesBelowAFolder) {
  testing_support::TempDir dir("orvanta-speech-model");
  EXPECT_EQ(SpeechModel::folderBytes(dir.path() / "missing"), 0);
  writeBytes(dir.path() / "a" / "b" / "c.bin", 300);
  writeBytes(dir.path() / ".hidden", 7);
  std::filesystem::create_symlink(dir.path() / "a" / "b" / "c.bin", dir.path() / "link");
  EXPECT_EQ(SpeechModel::folderBytes(dir.path()), 307);  // a link is not counted twice
}

}  // namespace
}  // namespace recorder
