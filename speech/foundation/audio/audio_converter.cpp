#include "speech/foundation/audio/audio_converter.h"

#include <cmath>
#include <cstring>

#include "platform/core/error.h"
#include "platform/media/decode/audio_file_reader.h"
#include "platform/media/audio/pcm_resampler.h"

namespace auralith {

using platform::AudioFormat;
using platform::AudioPayload;
using platform::SampleFormat;

AudioConverterError AudioConverterError::conversionFailed(const std::optional<std::string>& underlying) {
  return {Kind::conversionFailed, "Audio conversion failed: " + underlying.value_or("Unknown error")};
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
  return {Kind::sampleBufferCopyFailed,
          "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")"};
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
  return {Kind::failedToCreateConverter, "Failed to create audio converter"};
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
  return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"};
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
  return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
  return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat.value_or(defaultTargetFormat())), debug_(debug) {}

bool AudioConverter::isTargetFormat(const AudioFormat& f) const { return f == targetFormat_; }

namespace {
// Channel 0 of interleaved float frames.
std::vector<float> firstChannel(const float* data, int64_t frames, int channels) {
  std::vector<float> out(static_cast<size_t>(frames));
  if (channels == 1) {
    if (frames) std::memcpy(out.data(), data, static_cast<size_t>(frames) * sizeof(float));
  } else {
    for (int64_t i = 0; i < frames; ++i) out[static_cast<size_t>(i)] = data[i * channels];
  }
  return out;
}

float sampleAt(const AudioPayload& b, int64_t i) {
  return b.format.sampleFormat == SampleFormat::Float32 ? b.floats()[i] : b.int16s()[i] / 32768.0f;
}
}  // namespace

std::vector<float> AudioConverter::resampleBuffer(const AudioPayload& buffer) const {
  if (isTargetFormat(buffer.format)) return firstChannel(buffer.floats(), buffer.frameCount(), buffer.format.channels);
  return convertBuffer(buffer);
}

std::vector<float> AudioConverter::convertBuffer(const AudioPayload& buffer) const {
  if (buffer.format.channels > 2) return linearResample(buffer);
  std::vector<float> converted;
  try {
    converted = platform::PcmResampler::convert(buffer, targetFormat_.sampleRate, targetFormat_.channels);
  } catch (const platform::Error& e) {
    if (e.is(platform::PcmResamplerCode::cannotSetUp)) throw AudioConverterError::failedToCreateConverter();
    throw AudioConverterError::conversionFailed(e.message());
  }
  const int64_t frames = static_cast<int64_t>(converted.size()) / targetFormat_.channels;
  std::vector<float> out = targetFormat_.channels == 1 ? std::move(converted)
                                                       : firstChannel(converted.data(), frames, targetFormat_.channels);
  if (debug_)
    logger_.debug("Audio conversion: " + std::to_string(buffer.frameCount()) + " samples → " +
                  std::to_string(out.size()) + " samples, ratio: " +
                  std::to_string(buffer.frameCount() ? static_cast<double>(out.size()) / buffer.frameCount() : 0.0));
  return out;
}

std::vector<float> AudioConverter::linearResample(const AudioPayload& buffer) const {
  const int channels = buffer.format.channels;
  const int64_t frames = buffer.frameCount();
  std::vector<float> mono(static_cast<size_t>(frames));
  const float scale = 1.0f / static_cast<float>(channels);
  for (int64_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += sampleAt(buffer, i * channels + c);
    mono[static_cast<size_t>(i)] = scale * sum;
  }
  const double sourceRate = buffer.format.sampleRate;
  const double targetRate = targetFormat_.sampleRate;
  if (sourceRate == targetRate) return mono;
  const double ratio = sourceRate / targetRate;
  const auto count = static_cast<int64_t>(static_cast<double>(frames) / ratio);
  std::vector<float> out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const double p = ratio * static_cast<double>(i);
    const auto k = static_cast<int64_t>(p);
    const float f = static_cast<float>(p - static_cast<double>(k));
    if (k < frames - 1) out[static_cast<size_t>(i)] = (1 - f) * mono[k] + f * mono[k + 1];
    else if (k < frames) out[static_cast<size_t>(i)] = mono[k];
    else out[static_cast<size_t>(i)] = 0;
  }
  if (debug_)
    logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                  std::to_string(buffer.format.sampleRate) + "Hz → " + std::to_string(targetFormat_.sampleRate) + "Hz");
  return out;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  platform::AudioFileReader probe(path, {targetFormat_.sampleRate, targetFormat_.channels});
  if (!probe.hasAudio())
    throw platform::Error(platform::AudioFileReaderCode::cannotRead, path.string() + " has no audio track");
  if (probe.sourceChannels() <= 2) {
    auto all = probe.readAll();
    return firstChannel(all.data(), static_cast<int64_t>(all.size()) / targetFormat_.channels, targetFormat_.channels);
  }
  // More than two channels: read them as stored and mix down here.
  platform::AudioFileReader reader(path, {probe.sourceSampleRate(), probe.sourceChannels()});
  auto all = reader.readAll();
  AudioPayload payload;
  payload.format = {probe.sourceSampleRate(), probe.sourceChannels(), SampleFormat::Float32};
  payload.bytes.resize(all.size() * sizeof(float));
  if (!all.empty()) std::memcpy(payload.bytes.data(), all.data(), payload.bytes.size());
  return resampleBuffer(payload);
}

AudioPayload AudioConverter::extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.isAudio() || !sampleBuffer.audioPayload()) throw AudioConverterError::sampleBufferFormatMissing();
  const auto& payload = *sampleBuffer.audioPayload();
  if (payload.format.sampleRate <= 0 || payload.format.channels <= 0)
    throw AudioConverterError::failedToCreateSourceFormat();
  return payload;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const {
  return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer));
}

namespace AudioWAV {

std::string data(const std::vector<float>& samples, double sampleRate) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  const bool normalise = !samples.empty() && peak > 0;
  std::string out(44 + samples.size() * 2, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::memcpy(&out[0], "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(&out[8], "WAVE", 4);
  std::memcpy(&out[12], "fmt ", 4);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, static_cast<uint32_t>(sampleRate));
  put32(28, static_cast<uint32_t>(2 * sampleRate));
  put16(32, 2);
  put16(34, 16);
  std::memcpy(&out[36], "data", 4);
  put32(40, dataBytes);
  for (size_t i = 0; i < samples.size(); ++i) {
    const float s = normalise ? samples[i] / peak : samples[i];
    const float v = s >= 1 ? 32767.0f : std::max(s, -1.0f) * 32767.0f;
    put16(44 + i * 2, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace AudioWAV

}  // namespace auralith
