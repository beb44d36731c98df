#include "speech/foundation/audio/sample_sources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "speech/foundation/testing/log_capture.h"
#include "speech/foundation/testing/tone_wav.h"
#include "tests/support/temp_dir.h"

namespace auralith {
namespace {

namespace fs = std::filesystem;

TEST(SampleSourcesTest, CopyRunsFollowOneRule) {
  struct Case {
    int64_t offset, count;
    std::vector<float> expected;
  } cases[] = {{-100, 10, {1, 2, 3, 4, 5, -9, -9}},
               {5, 10, {-9, -9, -9, -9, -9, -9, -9}},
               {0, 0, {-9, -9, -9, -9, -9, -9, -9}},
               {3, 10, {4, 5, -9, -9, -9, -9, -9}},
               {1, 2, {2, 3, -9, -9, -9, -9, -9}}};
  const ArrayAudioSampleSource source({1, 2, 3, 4, 5});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "," << c.count);
    std::vector<float> dst(7, -9);
    source.copySamples(dst.data(), c.offset, c.count);
    EXPECT_EQ(dst, c.expected);
  }
  std::vector<float> dst(2, -9);
  ArrayAudioSampleSource({}).copySamples(dst.data(), 0, 2);
  EXPECT_EQ(dst, (std::vector<float>{-9, -9}));
}

class DiskBackedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", tmp.path().c_str(), 1); }
  size_t leftovers() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().rfind("auralith-streaming-", 0) == 0) ++n;
    return n;
  }
  testing_support::TempDir tmp;
  testing_support::TempDir media;
};

TEST_F(DiskBackedSourceTest, FileBecomesAMappedMonoSource) {
  testing::writeToneWav(media.path() / "tone.wav", 48000, 2, 1.0, 440);
  testing::LogCapture log;
  auto [source, seconds] = StreamingAudioSourceFactory().makeDiskBackedSource(media.path() / "tone.wav", 16000);
  EXPECT_GE(seconds, 0);
  EXPECT_NEAR(static_cast<double>(source.sampleCount()), 16000, 32);
  const auto name = source.fileURL().filename().string();
  EXPECT_EQ(name.rfind("auralith-streaming-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("auralith-streaming-").size() + 36 + 4);
  EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<uintmax_t>(source.sampleCount()) * 4);
  EXPECT_FALSE(log.contains("Mapped sample count mismatch"));
  std::vector<float> all(source.sampleCount());
  source.copySamples(all.data(), 0, source.sampleCount());
  EXPECT_NEAR(testing::estimateFrequency(all, 16000), 440, 2);
  const auto copy = source;  // copies share the file
  copy.cleanup();
  EXPECT_FALSE(fs::exists(source.fileURL()));
  source.cleanup();  // harmless twice
  std::vector<float> window(10);
  source.copySamples(window.data(), 100, 10);  // the mapping outlives the file
  EXPECT_EQ(window[0], all[100]);
}

TEST_F(DiskBackedSourceTest, FailuresLeaveNoTemporaryFile) {
  std::ofstream(media.path() / "text.wav") << "not audio";
  struct Case {
    fs::path file;
  } cases[] = {{media.path() / "text.wav"}, {media.path() / "missing.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      StreamingAudioSourceFactory().makeDiskBackedSource(c.file, 16000);
      ADD_FAILURE() << "no error";
    } catch (const StreamingAudioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(leftovers(), 0u);
  }
}

}  // namespace
}  // namespace auralith

namespace auralith {
namespace {

TEST_F(DiskBackedSourceTest, WriteFailureAfterTheTemporaryFileExistsDeletesIt) {
  testing::writeToneWav(media.path() / "tone.wav", 16000, 1, 1.0, 440);
  // Writes past 4 KiB fail (EFBIG) until the test ends.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit{4096, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  struct Restore {
    rlimit value;
    ~Restore() { setrlimit(RLIMIT_FSIZE, &value); }
  } restore{saved};
  try {
    StreamingAudioSourceFactory().makeDiskBackedSource(media.path() / "tone.wav", 16000);
    ADD_FAILURE() << "no error";
  } catch (const StreamingAudioError& e) {
    EXPECT_NE(std::string(e.what()).find("Streaming audio source creation failed: Could not write "), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(leftovers(), 0u);
}

}  // namespace
}  // namespace auralith
