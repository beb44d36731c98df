#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/media/encode/asset_writer.h"
#include "recorder/app/devtools/a0_tools.h"
#include "tests/support/media_fixtures.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using platform::AssetWriter;
using platform::AssetWriterInput;

// A QuickTime writer that fails once its video input has taken `limit` frames, as a full disk
// would: from then on its input is never ready again and its status is Failed.
class FailingWriter final : public AssetWriter {
 public:
  // `appended` counts the frames its input took; it outlives the writer.
  FailingWriter(std::unique_ptr<AssetWriter> inner, int limit, std::shared_ptr<std::atomic<int>> appended)
      : inner_(std::move(inner)), limit_(limit), appended_(std::move(appended)) {}

  class Input final : public AssetWriterInput {
   public:
    Input(FailingWriter& owner, std::shared_ptr<AssetWriterInput> inner) : owner_(owner), inner_(std::move(inner)) {}
    bool isReadyForMoreMediaData() const override { return !owner_.failed_ && inner_->isReadyForMoreMediaData(); }
    bool append(const platform::SampleBuffer& sample) override {
      if (owner_.failed_) return false;
      if (++*owner_.appended_ == owner_.limit_) owner_.failed_ = true;
      return inner_->append(sample);
    }
    void markAsFinished() override { inner_->markAsFinished(); }
    std::string encoderName() const override { return inner_->encoderName(); }

   private:
    FailingWriter& owner_;
    std::shared_ptr<AssetWriterInput> inner_;
  };

  std::shared_ptr<AssetWriterInput> addVideoInput(const platform::VideoSettings& settings) override {
    auto inner = inner_->addVideoInput(settings);
    if (!inner) return nullptr;
    return std::make_shared<Input>(*this, std::move(inner));
  }
  std::shared_ptr<AssetWriterInput> addAudioInput(const platform::AudioSettings& settings) override {
    return inner_->addAudioInput(settings);
  }
  bool startWriting() override { return inner_->startWriting(); }
  void startSession(platform::MediaTime t) override { inner_->startSession(t); }
  void endSession(platform::MediaTime t) override { inner_->endSession(t); }
  // A failed writer leaves its file as it is.
  void finishWriting() override { failed_ ? inner_->cancelWriting() : inner_->finishWriting(); }
  void cancelWriting() override { inner_->cancelWriting(); }
  Status status() const override { return failed_ ? Status::Failed : inner_->status(); }
  std::string error() const override { return failed_ ? "No space left on device" : inner_->error(); }

 private:
  std::unique_ptr<AssetWriter> inner_;
  const int limit_;
  const std::shared_ptr<std::atomic<int>> appended_;
  std::atomic<bool> failed_{false};
};

TEST(KeyframeBench, AFailedWriterIsNotWaitedForAndItsLineSaysWhatItWrote) {
  const fs::path movie = testing_support::fixtureMovie(
      "bench_webcam.mov", "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p");
  // The 1.0 s encode runs to its end; the 0.5 s one fails after 20 of the 60 frames.
  auto appended = std::make_shared<std::atomic<int>>(0);
  int made = 0;
  auto makeWriter = [&](const fs::path& file) -> std::unique_ptr<AssetWriter> {
    auto real = platform::makeQuickTimeWriter(file);
    if (made++ == 0) return real;
    return std::make_unique<FailingWriter>(std::move(real), 20, appended);
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = A0Tools::benchKeyframes(movie.string(), makeWriter);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 0) << out << err;
  EXPECT_EQ(made, 2);
  EXPECT_EQ(appended->load(), 20);  // nothing after the failure
  EXPECT_NE(err.find("bench-keyframes: the 0.5 s encode failed: No space left on device"), std::string::npos) << err;
  EXPECT_EQ(err.find("the 1.0 s encode failed"), std::string::npos) << err;
  // Both lines, over every frame read; the 1.0 s movie has its two keyframes.
  EXPECT_NE(out.find("  keyframes every 1.0 s:"), std::string::npos) << out;
  EXPECT_NE(out.find("2 keyframes / 60 frames"), std::string::npos) << out;
  EXPECT_NE(out.find("  keyframes every 0.5 s:"), std::string::npos) << out;
}

// A length no clock can wait for, or no number at all, takes the mode's default.
TEST(A0ToolsTest, SecondsFromTheCommandLine) {
  const struct {
    const char* text;
    double probe;
  } cases[] = {{"2.5", 2.5}, {"0", 0}, {"soon", 5}, {"nan", 5}, {"inf", 5}, {"1e12", 5}, {"-3", 5}, {" 2", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(A0Tools::probeSeconds(c.text), c.probe);
    EXPECT_EQ(A0Tools::secondsOr(c.text, 6), c.probe == 5 ? 6 : c.probe);
  }
}

}  // namespace
}  // namespace recorder
