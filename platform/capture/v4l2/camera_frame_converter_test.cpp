#include "platform/capture/v4l2/camera_frame_converter.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

std::vector<uint8_t> lumaOf(const PixelBuffer& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.height(); ++y)
    out.insert(out.end(), b.data(0) + y * b.stride(0), b.data(0) + y * b.stride(0) + b.width());
  return out;
}
std::vector<uint8_t> chromaOf(const PixelBuffer& b) {
  std::vector<uint8_t> out;
  int width = (b.width() + 1) / 2 * 2;
  for (int y = 0; y < (b.height() + 1) / 2; ++y)
    out.insert(out.end(), b.data(1) + y * b.stride(1), b.data(1) + y * b.stride(1) + width);
  return out;
}

TEST(CameraFrameConverterTest, PackedAndPlanarFramesBecomeNv12) {
  struct Case {
    const char* label;
    uint32_t fourcc;
    int width, height, bytesPerLine;
    std::vector<uint8_t> input;
    std::vector<uint8_t> luma, chroma;  // empty luma: the frame is refused
  };
  const Case cases[] = {
      // Y0 U Y1 V per pixel pair; chroma of the two rows is averaged (rounding up).
      {"yuyv 2x2", V4L2_PIX_FMT_YUYV, 2, 2, 4, {10, 100, 20, 200, 30, 101, 40, 201}, {10, 20, 30, 40}, {101, 201}},
      {"yuyv odd height repeats the last row",
       V4L2_PIX_FMT_YUYV,
       2,
       3,
       4,
       {1, 50, 2, 60, 3, 70, 4, 80, 5, 90, 6, 100},
       {1, 2, 3, 4, 5, 6},
       {60, 70, 90, 100}},
      {"yuyv with padded rows",
       V4L2_PIX_FMT_YUYV,
       2,
       2,
       6,
       {10, 100, 20, 200, 0, 0, 30, 100, 40, 200, 0, 0},
       {10, 20, 30, 40},
       {100, 200}},
      {"yuyv too short", V4L2_PIX_FMT_YUYV, 2, 2, 4, {1, 2, 3}, {}, {}},
      {"nv12 with stride", V4L2_PIX_FMT_NV12, 2, 2, 3, {1, 2, 0, 3, 4, 0, 7, 8, 0}, {1, 2, 3, 4}, {7, 8}},
      {"nv12 too short", V4L2_PIX_FMT_NV12, 2, 2, 2, {1, 2, 3, 4}, {}, {}},
      {"unsupported format", V4L2_PIX_FMT_RGB24, 1, 1, 3, {1, 2, 3}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CameraFrameConverter converter(c.fourcc, c.width, c.height, c.bytesPerLine);
    auto out = converter.convert(c.input.data(), c.input.size());
    if (c.luma.empty()) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format(), PixelFormat::NV12);
    EXPECT_EQ(lumaOf(*out), c.luma);
    EXPECT_EQ(chromaOf(*out), c.chroma);
  }
}

TEST(CameraFrameConverterTest, MjpegFramesDecodeAndCorruptOnesAreRefused) {
  auto path = std::filesystem::temp_directory_path() / ("orvanta-frame-" + std::to_string(getpid()) + ".jpg");
  std::string make =
      "ffmpeg -y -loglevel error -f lavfi -i color=c=0x808080:s=64x48 -frames:v 1 -f mjpeg '" + path.string() + "'";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the ffmpeg command-line tool cannot make a JPEG";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);

  CameraFrameConverter converter(V4L2_PIX_FMT_MJPEG, 64, 48, 0);
  auto out = converter.convert(jpeg.data(), jpeg.size());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->width(), 64);
  EXPECT_NEAR(out->data(0)[out->stride(0) * 24 + 32], 126, 4);  // mid grey in video range
  EXPECT_NEAR(out->data(1)[out->stride(1) * 12 + 32], 128, 3);

  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + 20);
  EXPECT_EQ(converter.convert(truncated.data(), truncated.size()), nullptr);
  CameraFrameConverter otherSize(V4L2_PIX_FMT_MJPEG, 32, 32, 0);
  EXPECT_EQ(otherSize.convert(jpeg.data(), jpeg.size()), nullptr);
}

}  // namespace
}  // namespace platform
