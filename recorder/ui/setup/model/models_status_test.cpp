#include "recorder/ui/setup/model/models_status.h"

#include <gtest/gtest.h>

namespace recorder {
namespace {

using Kind = ModelRowStatus::Kind;

// A failure reads as a sentence: addresses shortened to their hosts, a capital and a full stop.
TEST(ModelsStatusTest, FailuresReadAsSentences) {
  const std::pair<const char*, const char*> cases[] = {
      {"checksum mismatch", "Checksum mismatch."},
      {"The network connection was lost.", "The network connection was lost."},
      {"download failed: HTTP 404 for https://models.example.com/aligner/v3/files/model-0001-of-0002.safetensors?download=1",
       "Download failed: HTTP 404 for models.example.com."},
      {"https://a.example/x failed, then http://b.example/y/z too", "A.example failed, then b.example too."},
      {"", ""},
  };
  for (auto [message, want] : cases) EXPECT_EQ(ModelsStatus::sentence(message), want) << message;
}

TEST(ModelsStatusTest, SpeechModelStages) {
  const auto since = platform::WallTime{} + std::chrono::seconds(1000);
  struct Row {
    const char* what;
    SpeechModel::Stage stage;
    ModelRowStatus expected;
    const char* percent;  // the row's percentage, when it shows one
  };
  const Row rows[] = {
      {"checking", SpeechModel::Stage::checking(), ModelRowStatus::busy("Checking…"), nullptr},
      {"a quarter", SpeechModel::Stage::downloading(120'000'000),
       ModelRowStatus::busy("Downloading · 120 of 483 MB", 120'000'000.0 / 483'254'213.0), "25%"},
      {"nothing yet", SpeechModel::Stage::downloading(0), ModelRowStatus::busy("Downloading · 0 of 483 MB", 0.0), "0%"},
      {"all of it", SpeechModel::Stage::downloading(483'254'213),
       ModelRowStatus::busy("Downloading · 483 of 483 MB", 0.99), "99%"},
      {"more than expected", SpeechModel::Stage::downloading(600'000'000),
       ModelRowStatus::busy("Downloading · 600 of 483 MB", 0.99), "99%"},
      {"preparing", SpeechModel::Stage::preparing(since),
       ModelRowStatus::preparing(since, 40, "Preparing for this processor · about 40 s the first time"), nullptr},
      {"failed", SpeechModel::Stage::failed("The network connection was lost."),
       ModelRowStatus::failed("The network connection was lost."), nullptr},
      {"ready", SpeechModel::Stage::ready(), ModelRowStatus::ready(), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto status = ModelsStatus::speech(row.stage);
    EXPECT_EQ(status, row.expected);
    if (row.percent) {
      EXPECT_EQ(ModelsStatus::percentText(*status.fraction), row.percent);
    }
    EXPECT_EQ(ModelsStatus::offersRetry(status), status.kind == Kind::failed);
  }
}

TEST(ModelsStatusTest, AlignerStates) {
  using State = ModelStore::State;
  struct Row {
    const char* what;
    State state;
    ModelRowStatus expected;
  };
  const Row rows[] = {
      {"missing, halves away from zero", State::missing(1'500'000), ModelRowStatus::note("Waiting to download · 2 MB")},
      {"missing, below a half", State::missing(1'499'999), ModelRowStatus::note("Waiting to download · 1 MB")},
      {"downloading", State::downloading(30'000'000, 120'000'000),
       ModelRowStatus::busy("Downloading · 30 of 120 MB", 0.25)},
      {"unknown total", State::downloading(0, 0), ModelRowStatus::busy("Downloading · 0 of 0 MB")},
      {"failed", State::failed("checksum mismatch"), ModelRowStatus::failed("Checksum mismatch.")},
      {"no manifest yet", State::unknown(), ModelRowStatus::busy("Checking…")},
      {"not listed", State::unavailable(), ModelRowStatus::note("Not published yet — cuts use transcript timing")},
      {"verifying", State::verifying(), ModelRowStatus::busy("Verifying…", 1.0)},
      {"ready", State::ready(), ModelRowStatus::ready()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ModelsStatus::aligner(row.state), row.expected);
  }
  EXPECT_EQ(ModelsStatus::percentText(1.0), "100%");
}

TEST(ModelsStatusTest, NumberFormats) {
  EXPECT_EQ(ModelsStatus::percentText(0.125), "13%");
  EXPECT_EQ(ModelsStatus::percentText(0.5), "50%");
  EXPECT_EQ(ModelsStatus::wholeMegabytes(483'254'213), 483);
  EXPECT_EQ(ModelsStatus::wholeMegabytes(500'000), 1);
  EXPECT_EQ(ModelsStatus::wholeMegabytes(499'999), 0);
  EXPECT_NEAR(ModelsStatus::preparingFraction(0, 40), 0.0, 1e-9);
  EXPECT_NEAR(ModelsStatus::preparingFraction(40, 40), 0.845, 0.001);
  EXPECT_NEAR(ModelsStatus::preparingFraction(80, 40), 0.938, 0.001);
  EXPECT_LT(ModelsStatus::preparingFraction(400, 40), 0.95);
}

}  // namespace
}  // namespace recorder
