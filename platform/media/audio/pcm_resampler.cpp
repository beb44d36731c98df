#include "platform/media/audio/pcm_resampler.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

namespace {

ffmpeg::SwrPtr makeResampler(const AudioFormat& in, int outRate, int outChannels) {
  if (in.sampleRate <= 0 || in.channels <= 0 || outRate <= 0 || outChannels <= 0)
    throw Error(PcmResamplerCode::cannotSetUp, "Invalid audio format for conversion");
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, in.channels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* raw = nullptr;
  const AVSampleFormat inFormat = in.sampleFormat == SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
  int rc =
      swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, inFormat, in.sampleRate, 0, nullptr);
  ffmpeg::SwrPtr swr(raw);
  if (rc >= 0) rc = swr_init(swr.get());
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0)
    throw Error(PcmResamplerCode::cannotSetUp, "Cannot convert " + std::to_string(in.sampleRate) + " Hz × " +
                                                   std::to_string(in.channels) + " ch audio");
  return swr;
}

// Frames handed to libswresample at a time. Its own buffers grow to the largest input it is
// given, cleared and faulted in page by page: for a whole minute of audio in one call that costs
// more than the conversion itself.
constexpr int kChunkFrames = 4096;

// Feeds `count` frames at `data` (null: drain) and appends what comes out to `out`.
int run(SwrContext* swr, int outChannels, std::vector<float>& out, const uint8_t* data, int count) {
  const int room = swr_get_out_samples(swr, count) + 64;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(room) * outChannels);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + start);
  const int made = swr_convert(swr, &dst, room, data ? &data : nullptr, count);
  if (made < 0) {
    out.resize(start);
    throw Error(PcmResamplerCode::conversionFailed, "Audio conversion failed");
  }
  out.resize(start + static_cast<size_t>(made) * outChannels);
  return made;
}

// Converts all of `input` in chunks, appending to `out`.
void feed(SwrContext* swr, int outChannels, std::vector<float>& out, const AudioPayload& input) {
  const int64_t frames = input.frameCount();
  const auto frameBytes = static_cast<size_t>(input.format.bytesPerFrame());
  for (int64_t at = 0; at < frames; at += kChunkFrames) {
    const int count = static_cast<int>(std::min<int64_t>(kChunkFrames, frames - at));
    run(swr, outChannels, out, input.bytes.data() + static_cast<size_t>(at) * frameBytes, count);
  }
}

}  // namespace

std::vector<float> PcmResampler::convert(const AudioPayload& input, int outRate, int outChannels) {
  ffmpeg::SwrPtr swr = makeResampler(input.format, outRate, outChannels);
  // The whole output in one allocation: the frames at the new rate and what the filter holds back.
  const int64_t expected = av_rescale_rnd(input.frameCount(), outRate, input.format.sampleRate, AV_ROUND_UP);
  std::vector<float> out;
  out.reserve(static_cast<size_t>(expected + kChunkFrames) * static_cast<size_t>(outChannels));
  feed(swr.get(), outChannels, out, input);
  while (run(swr.get(), outChannels, out, nullptr, 0) > 0) {
  }
  return out;
}

struct PcmConverter::State {
  AudioFormat input;
  int outChannels;
  ffmpeg::SwrPtr swr;
};

PcmConverter::PcmConverter(const AudioFormat& input, int outRate, int outChannels)
    : state_(std::make_unique<State>(State{input, outChannels, makeResampler(input, outRate, outChannels)})) {}
PcmConverter::~PcmConverter() = default;
PcmConverter::PcmConverter(PcmConverter&&) noexcept = default;
PcmConverter& PcmConverter::operator=(PcmConverter&&) noexcept = default;

const AudioFormat& PcmConverter::inputFormat() const { return state_->input; }

std::vector<float> PcmConverter::convert(const AudioPayload& input) {
  if (!(input.format == state_->input))
    throw Error(PcmResamplerCode::conversionFailed, "Audio of another format than the converter's");
  std::vector<float> out;
  feed(state_->swr.get(), state_->outChannels, out, input);
  return out;
}

}  // namespace platform
