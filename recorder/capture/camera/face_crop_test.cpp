#include "recorder/capture/camera/face_crop.h"

#include <gtest/gtest.h>

namespace recorder {
namespace {

using platform::MediaTime;
using platform::PixelBuffer;
using platform::PixelFormat;
using platform::SampleBuffer;

// A BGRA frame whose red channel rises from left to right and green from top to bottom.
platform::PixelBufferRef gradient(int w, int h) {
  auto px = PixelBuffer::make(PixelFormat::BGRA, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px->data() + static_cast<size_t>(y) * px->stride() + x * 4;
      p[0] = 0;
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[3] = 255;
    }
  return px;
}

const uint8_t* at(const PixelBuffer& px, int x, int y) {
  return px.data() + static_cast<size_t>(y) * px.stride() + x * 4;
}

TEST(FaceCropTest, CropsTheCentredRectangleOfTheTargetAspectAndScalesToIt) {
  struct Case {
    platform::Size target;
    int w, h;
    platform::PixelRect crop;
  } cases[] = {
      {{1080, 1920}, 1920, 1080, {657, 0, 606, 1080}},  {{1080, 1080}, 1920, 1080, {420, 0, 1080, 1080}},
      {{1920, 1080}, 1280, 720, {0, 0, 1280, 720}},     {{1920, 1080}, 640, 480, {0, 60, 640, 360}},
      {{1080, 1080}, 1080, 1920, {0, 420, 1080, 1080}}, {{1920, 1080}, 2, 2, {0, 0, 2, 2}},  // sizes never below 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target.width << "x" << c.target.height << " <- " << c.w << "x" << c.h);
    EXPECT_EQ(FaceCrop::cropRect(c.target, c.w, c.h), c.crop);

    FaceCrop crop(c.target);
    auto frame = SampleBuffer::video(gradient(c.w, c.h), MediaTime(1234, 1000), MediaTime(1, 30))
                     .withCaptureDrops({.driver = 2, .since = MediaTime(1100, 1000)});
    auto out = crop.fit(frame);
    ASSERT_TRUE(out);
    const PixelBuffer& px = *out->imageBuffer();
    EXPECT_EQ(px.format(), PixelFormat::BGRA);
    EXPECT_EQ(px.width(), static_cast<int>(c.target.width));
    EXPECT_EQ(px.height(), static_cast<int>(c.target.height));
    EXPECT_EQ(out->presentationTime(), frame.presentationTime());
    EXPECT_EQ(out->duration(), frame.duration());
    EXPECT_EQ(out->captureDrops(), frame.captureDrops()) << "what the camera lost before it stays counted";
    if (c.w < 16) continue;
    // The output's corners show the crop's corners of the gradient.
    const int W = px.width(), H = px.height();
    auto red = [&](int x) { return x * 255.0 / (c.w - 1); };
    auto green = [&](int y) { return y * 255.0 / (c.h - 1); };
    EXPECT_NEAR(at(px, 0, 0)[2], red(c.crop.x), 3);
    EXPECT_NEAR(at(px, W - 1, 0)[2], red(c.crop.x + c.crop.width - 1), 3);
    EXPECT_NEAR(at(px, 0, 0)[1], green(c.crop.y), 3);
    EXPECT_NEAR(at(px, 0, H - 1)[1], green(c.crop.y + c.crop.height - 1), 3);
  }
}

TEST(FaceCropTest, PassesThroughFramesOfTheTargetSizeAndRefusesFramesWithoutAPicture) {
  FaceCrop crop({64, 48});
  auto frame = SampleBuffer::video(gradient(64, 48), MediaTime(5, 1));
  auto same = crop.fit(frame);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->imageBuffer(), frame.imageBuffer()) << "the very same picture, not a copy";

  auto audio = std::make_shared<platform::AudioPayload>();
  audio->bytes.resize(400);
  EXPECT_FALSE(crop.fit(SampleBuffer::audio(audio, MediaTime(5, 1))));
}

}  // namespace
}  // namespace recorder
