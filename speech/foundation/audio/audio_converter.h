// AudioConverter: turns what the speech package is handed (a buffer of PCM in any format, an
// audio file, or a captured audio sample buffer) into plain float samples in one target format,
// by default 16 kHz mono 32-bit float. Mono and stereo go through libswresample; more channels
// are averaged and linearly resampled. AudioWAV packs samples into a 16-bit mono WAV image.
//
//   auralith::AudioConverter converter;
//   std::vector<float> samples = converter.resampleAudioFile("take.mov");
//
// Threading: no mutable state; one converter may serve several threads at once.
// Errors: AudioConverterError; the file reader's platform::Error ("AudioFileReader") as it comes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/media/buffers/sample_buffer.h"
#include "speech/foundation/logging/app_logger.h"

namespace auralith {

class AudioConverterError : public platform::Error {
 public:
  using Kind = platform::AudioConverterErrorCode;
  static AudioConverterError conversionFailed(const std::optional<std::string>& underlying);
  static AudioConverterError sampleBufferCopyFailed(int32_t status);
  static AudioConverterError failedToCreateConverter();
  static AudioConverterError failedToCreateBuffer();
  static AudioConverterError sampleBufferFormatMissing();
  static AudioConverterError failedToCreateSourceFormat();
  Kind kind() const { return static_cast<Kind>(code()); }

 private:
  AudioConverterError(Kind kind, const std::string& text) : platform::Error(kind, text) {}
};

class AudioConverter {
 public:
  // The default target: 16 kHz, one channel, 32-bit float.
  static platform::AudioFormat defaultTargetFormat() { return {16000, 1, platform::SampleFormat::Float32}; }

  explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false);

  const platform::AudioFormat& targetFormat() const { return targetFormat_; }

  // The buffer's audio in the target format (returned as it is when already in it).
  std::vector<float> resampleBuffer(const platform::AudioPayload& buffer) const;
  // The whole file's first audio track in the target format.
  std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
  // A captured audio sample buffer in the target format (always converted).
  std::vector<float> resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const;
  // The sample buffer's audio in its own format.
  platform::AudioPayload extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const;

 private:
  bool isTargetFormat(const platform::AudioFormat& format) const;
  std::vector<float> convertBuffer(const platform::AudioPayload& buffer) const;
  std::vector<float> linearResample(const platform::AudioPayload& buffer) const;

  AppLogger logger_{"AudioConverter"};
  platform::AudioFormat targetFormat_;
  bool debug_;
};

namespace AudioWAV {
// A complete 16-bit PCM mono WAV file image of the samples, peak-normalised.
std::string data(const std::vector<float>& samples, double sampleRate);
}  // namespace AudioWAV

}  // namespace auralith
