#include "platform/media/decode/audio_file_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/core/error.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform {

using namespace ffmpeg;

struct AudioFileReader::State {
  State(const std::filesystem::path& p, Options o)
      : path(p), options(o), file(p, false, true, AudioFileReaderCode::cannotRead) {}

  std::filesystem::path path;
  Options options;
  DecodingFile file;
  std::optional<AudioResampler> resampler;
  std::vector<uint8_t> bytes;
  MediaTime firstTime = MediaTime::invalid();
  bool flushed = false;
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path, Options options) {
  if (options.sampleRate <= 0 || options.channels <= 0)
    throw Error(AudioFileReaderCode::cannotConvert, "Cannot convert audio to " + std::to_string(options.sampleRate) +
                                                        " Hz and " + std::to_string(options.channels) + " channels");
  state_ = std::make_unique<State>(path, options);
  auto& s = *state_;
  if (s.file.audioStream()) {
    s.resampler.emplace(*s.file.audioDecoder(),
                        AudioFormat{options.sampleRate, options.channels, SampleFormat::Float32},
                        AudioFileReaderCode::cannotConvert);
    return;
  }
  AVFormatContext* fmt = s.file.format();
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      throw Error(AudioFileReaderCode::cannotConvert,
                  "Cannot decode the " + std::string(avcodec_get_name(fmt->streams[i]->codecpar->codec_id)) +
                      " audio of " + path.filename().string());
}

AudioFileReader::~AudioFileReader() = default;
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;

bool AudioFileReader::hasAudio() const { return state_->resampler.has_value(); }
MediaTime AudioFileReader::duration() const { return state_->file.duration(); }
int AudioFileReader::sourceSampleRate() const { return hasAudio() ? state_->file.audioDecoder()->sample_rate : 0; }
int AudioFileReader::sourceChannels() const {
  return hasAudio() ? state_->file.audioDecoder()->ch_layout.nb_channels : 0;
}
const AudioFileReader::Options& AudioFileReader::options() const { return state_->options; }

bool AudioFileReader::read(AudioChunk& chunk) {
  auto& s = *state_;
  chunk.samples.clear();
  chunk.time = MediaTime::invalid();
  if (!s.resampler) return false;
  s.bytes.clear();
  MediaTime time = MediaTime::invalid();
  auto convert = [&](AVStream& stream, const AVFrame* frame) {
    MediaTime t = s.resampler->convert(stream, frame, s.bytes);
    if (!time.isValid()) time = t;
  };
  while (s.bytes.empty()) {
    bool more = s.file.decodeSome([&](AVStream& stream, AVFrame& frame) { convert(stream, &frame); });
    if (more) continue;
    if (std::string cut = s.file.cutShort(); !cut.empty()) throw Error(AudioFileReaderCode::cutShort, cut);
    if (int err = s.file.readError())
      throw Error(AudioFileReaderCode::readFailed,
                  "Could not read " + s.path.filename().string() + ": " + errorText(err));
    if (s.flushed) return false;
    s.flushed = true;
    convert(*s.file.audioStream(), nullptr);
    if (s.bytes.empty()) return false;
  }
  chunk.time = time;
  chunk.samples.resize(s.bytes.size() / sizeof(float));
  std::memcpy(chunk.samples.data(), s.bytes.data(), chunk.samples.size() * sizeof(float));
  return true;
}

void AudioFileReader::readAll(const std::function<void(const AudioChunk&)>& onChunk) {
  AudioChunk chunk;
  while (read(chunk)) onChunk(chunk);
}

std::vector<float> AudioFileReader::readAll() {
  std::vector<float> all;
  MediaTime claimed = duration();
  if (hasAudio() && claimed.isNumeric() && claimed.seconds() > 0) {
    double expected = claimed.seconds() * state_->options.sampleRate * state_->options.channels;
    all.reserve(static_cast<size_t>(std::min(expected, static_cast<double>(kReserveCap))));
  }
  readAll([&](const AudioChunk& chunk) { all.insert(all.end(), chunk.samples.begin(), chunk.samples.end()); });
  return all;
}

}  // namespace platform
