#include "platform/capture/v4l2/camera_frame_converter.h"

#include <linux/videodev2.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace platform {

struct CameraFrameConverter::Mjpeg {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  ~Mjpeg() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }
};

CameraFrameConverter::CameraFrameConverter(uint32_t fourcc, int width, int height, int bytesPerLine)
    : fourcc_(fourcc),
      width_(width),
      height_(height),
      bytesPerLine_(bytesPerLine),
      pool_(PixelFormat::NV12, width, height) {}

CameraFrameConverter::~CameraFrameConverter() = default;

bool CameraFrameConverter::supports(uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_MJPEG ||
         fourcc == V4L2_PIX_FMT_JPEG;
}

PixelBufferRef CameraFrameConverter::convert(const uint8_t* data, size_t size) {
  switch (fourcc_) {
    case V4L2_PIX_FMT_YUYV: return fromYuyv(data, size);
    case V4L2_PIX_FMT_NV12: return fromNv12(data, size);
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return fromMjpeg(data, size);
    default: return nullptr;
  }
}

PixelBufferRef CameraFrameConverter::fromYuyv(const uint8_t* data, size_t size) {
  int stride = bytesPerLine_ > 0 ? bytesPerLine_ : width_ * 2;
  if (size < static_cast<size_t>(stride) * static_cast<size_t>(height_ - 1) + static_cast<size_t>(width_) * 2) {
    return nullptr;
  }
  auto out = pool_.make();
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    uint8_t* luma = out->data(0) + static_cast<size_t>(y) * out->stride(0);
    for (int x = 0; x < width_; ++x) luma[x] = row[2 * x];
  }
  // Chroma: the average of each pair of rows (4:2:2 to 4:2:0).
  for (int y = 0; y < (height_ + 1) / 2; ++y) {
    const uint8_t* top = data + static_cast<size_t>(2 * y) * stride;
    const uint8_t* bottom = 2 * y + 1 < height_ ? top + stride : top;
    uint8_t* chroma = out->data(1) + static_cast<size_t>(y) * out->stride(1);
    for (int x = 0; x < width_ / 2; ++x) {
      chroma[2 * x] = static_cast<uint8_t>((top[4 * x + 1] + bottom[4 * x + 1] + 1) / 2);
      chroma[2 * x + 1] = static_cast<uint8_t>((top[4 * x + 3] + bottom[4 * x + 3] + 1) / 2);
    }
  }
  return out;
}

PixelBufferRef CameraFrameConverter::fromNv12(const uint8_t* data, size_t size) {
  int stride = bytesPerLine_ > 0 ? bytesPerLine_ : width_;
  size_t lumaSize = static_cast<size_t>(stride) * static_cast<size_t>(height_);
  size_t chromaRows = static_cast<size_t>((height_ + 1) / 2);
  if (size < lumaSize + static_cast<size_t>(stride) * (chromaRows - 1) + static_cast<size_t>(width_)) return nullptr;
  auto out = pool_.make();
  for (int y = 0; y < height_; ++y) {
    std::memcpy(out->data(0) + static_cast<size_t>(y) * out->stride(0), data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width_));
  }
  for (size_t y = 0; y < chromaRows; ++y) {
    std::memcpy(out->data(1) + y * static_cast<size_t>(out->stride(1)), data + lumaSize + y * stride,
                static_cast<size_t>((width_ + 1) / 2 * 2));
  }
  return out;
}

PixelBufferRef CameraFrameConverter::fromMjpeg(const uint8_t* data, size_t size) {
  if (!mjpeg_) {
    auto mjpeg = std::make_unique<Mjpeg>();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return nullptr;
    mjpeg->codec = avcodec_alloc_context3(codec);
    mjpeg->packet = av_packet_alloc();
    mjpeg->frame = av_frame_alloc();
    if (!mjpeg->codec || !mjpeg->packet || !mjpeg->frame || avcodec_open2(mjpeg->codec, codec, nullptr) < 0) {
      return nullptr;
    }
    mjpeg_ = std::move(mjpeg);
  }
  Mjpeg& m = *mjpeg_;
  // The decoder reads a little past the end of its input; give it padded bytes.
  if (av_new_packet(m.packet, static_cast<int>(size)) < 0) return nullptr;
  std::memcpy(m.packet->data, data, size);
  int sent = avcodec_send_packet(m.codec, m.packet);
  av_packet_unref(m.packet);
  if (sent < 0 || avcodec_receive_frame(m.codec, m.frame) < 0) return nullptr;
  if (m.frame->width != width_ || m.frame->height != height_) {
    av_frame_unref(m.frame);
    return nullptr;
  }
  m.scaler = sws_getCachedContext(m.scaler, width_, height_, static_cast<AVPixelFormat>(m.frame->format), width_,
                                  height_, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
  PixelBufferRef out;
  if (m.scaler) {
    out = pool_.make();
    uint8_t* planes[4] = {out->data(0), out->data(1), nullptr, nullptr};
    int strides[4] = {out->stride(0), out->stride(1), 0, 0};
    sws_scale(m.scaler, m.frame->data, m.frame->linesize, 0, height_, planes, strides);
  }
  av_frame_unref(m.frame);
  return out;
}

}  // namespace platform
