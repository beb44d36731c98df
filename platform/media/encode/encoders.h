// Private to platform/media: the encoders behind the QuickTime writer's inputs. Each turns
// samples into packets for one stream; it runs on its input's worker thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/media/encode/asset_writer.h"
#include "platform/media/ffmpeg_glue.h"

namespace platform::ffmpeg {

// Receives each packet an encoder makes, its times in the encoder's time base.
using PacketSink = std::function<void(AVPacket&)>;

class Encoder {
 public:
  virtual ~Encoder() = default;
  // The opened codec context (time base, parameters for the stream).
  virtual const AVCodecContext& context() const = 0;
  virtual std::string name() const = 0;
  // Encodes one sample; `movieTime` is its presentation time minus the session start. False when
  // the sample could not be encoded (it is then missing from the movie).
  virtual bool encode(const SampleBuffer& sample, MediaTime movieTime, const PacketSink& sink) = 0;
  // Encodes what is held back and drains the codec.
  virtual void flush(const PacketSink& sink) = 0;
};

// The video encoder for `settings`: VAAPI when a device is there and its encoder opens, else
// libx265 (HEVC) or libx264 (H.264). Null when none opens; `why` then says what failed.
std::unique_ptr<Encoder> makeVideoEncoder(const VideoSettings& settings, std::string* why);
// The AAC encoder; null when it does not open.
std::unique_ptr<Encoder> makeAudioEncoder(const AudioSettings& settings, std::string* why);

// Sends `frame` (null drains) and hands every packet that comes out to `sink`; false when the
// codec refused the frame.
bool sendAndReceive(AVCodecContext& codec, const AVFrame* frame, const PacketSink& sink);

}  // namespace platform::ffmpeg
