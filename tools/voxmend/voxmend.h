// Voxmend: cleans the voice of a recording into a 48 kHz mono 16-bit WAV file in three passes
// over the audio, each through a file:
//   1. decode the first audio track to 48 kHz mono float, isolate the voice and equalise it,
//      measuring its loudness and the processing delay (isolation_pass.cpp);
//   2. level it towards -16 LUFS and compress it;
//   3. bring the compressed signal back to -16 LUFS and limit its peaks to about -2 dBFS.
// Memory stays bounded whatever the recording's length: every pass streams in chunks.
//
// Threading: one call at a time per process (the temporary files have their own names, so
// separate processes never meet).
// Errors: platform::Error. The domain "Voxmend" holds the pipeline's own (table below); every
// other domain is the platform's (decoding, files), passed through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/decode/audio_file_reader.h"
#include "platform/media/audio/voice_isolation.h"
#include "tools/voxmend/audio_files.h"
#include "tools/voxmend/voice_dsp.h"

namespace Voxmend {

inline constexpr int version = 3;
// The processing format: mono 32-bit float at this rate.
inline constexpr int sampleRate = 48000;

// The longest silence put before a track that starts late in its file.
inline constexpr double kMaxLeadSeconds = 600;

struct FirstPass {
  int64_t frames = 0;  // samples on the take's timeline: the lead silence plus every input sample
  int lagFrames = 0;   // processing delay to skip in the first-pass file, 0 ... 24000
  std::vector<double> blockMeanSquares;
  bool isolated = false;  // the voice isolation ran
};

struct Result {
  double gainDb = 0;
  bool isolated = false;
  int lagFrames = 0;
  double makeupDb = 0;
  int64_t ms = 0;
  std::filesystem::path out;
  double seconds = 0;
};

// A media time in milliseconds; 0 when it is not a number.
double ms(platform::MediaTime time);

// The four-band voice equaliser: high-pass at 80 Hz, -2 dB at 250 Hz, +2 dB at 3.5 kHz, a +1.5 dB
// shelf from 10 kHz. It adds no delay.
class Equaliser {
 public:
  Equaliser();
  void process(std::span<float> samples);
  int latencyFrames() const { return 0; }

 private:
  std::vector<VoiceDSP::Biquad> bands_;
};

// The input's first audio track, decoded to the processing format, or nothing when it has none.
std::optional<platform::AudioFileReader> micTrack(const std::filesystem::path& input);
// The voice isolation, or nothing when it cannot run on the processing format (said on stderr).
std::unique_ptr<platform::VoiceIsolation> isolation();
Equaliser eq();
voxmend::FloatFile floatFile(const std::filesystem::path& path);

// Pass 1: decodes `track` into `into`, isolated and equalised, then a 0.5 s tail. `progress`
// receives the count of samples scheduled so far.
FirstPass isolateAndEQ(platform::AudioFileReader& track, const std::filesystem::path& into,
                       const std::function<void(int64_t)>& progress);

// The whole pipeline from `input` to `output` (absolute). `progress` gets 0 ... 1.
Result render(const std::filesystem::path& input, const std::filesystem::path& output,
              const std::function<void(double)>& progress = {});

// Writes "[voxmend] <text>\n" to standard error in one write.
void logLine(const std::string& text);

}  // namespace Voxmend
