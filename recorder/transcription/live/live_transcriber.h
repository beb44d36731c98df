// LiveTranscriber: the transcriber of one audio stream while it is recorded (a take's
// microphone) or read (a media file). Each buffer is converted to 16 kHz mono float, gaps over
// 100 ms are filled with silence, and whenever 20 s are pending a chunk is cut at the quietest
// 100 ms between 16 s and 20 s and handed to the Parakeet engine; chunks are recognised one after
// another, in stream order. `finish` recognises the tail and gives every word with stream times
// (ms after `begin`).
//
// Threading: `begin`, `append` and the first step of `finish` run on the transcriber's queue
// ("reelhouse.transcriber") in call order; chunk jobs run on a shared job queue and hold the
// transcriber weakly (a job that ends after the transcriber is gone lands nowhere); `chunksLock_`
// guards the landed chunks. The tasks may be awaited from any executor.
// Errors: never thrown. A buffer that cannot be converted is dropped (the next one's time shows
// the gap); a chunk the engine cannot recognise lands without words.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "recorder/transcription/streaming_transcriber.h"

namespace recorder {

class ParakeetEngine;

class LiveTranscriber final : public StreamingTranscriber {
 public:
  static constexpr int samplesPerMs = 16;
  static constexpr int64_t chunkSamples = 320'000;   // cut when 20 s are pending
  static constexpr int64_t gapSamples = 1'600;       // fill only gaps longer than 100 ms
  static constexpr int64_t quietWindow = 1'600;      // 100 ms
  static constexpr int64_t quietFirst = 256'000;     // first window start (16 s)
  static constexpr int64_t quietLast = 318'400;      // last window start
  static constexpr int64_t quietStep = 160;

  // One recognised piece of the stream.
  struct Chunk {
    double startMs = 0;                // stream ms of its first sample
    std::vector<float> samples;        // 16 kHz
    std::vector<TranscriptWord> words;  // ms from the chunk's first sample
  };

  explicit LiveTranscriber(ParakeetEngine& engine);
  ~LiveTranscriber() override;

  // The factory the take session makes its transcribers with (the process's engine).
  static TranscriberFactory factory();

  // Factor applied to converted samples (clamped to [-1, 1]); set before the first buffer.
  void setGain(float gain);

  void begin(platform::MediaTime at) override;
  void append(const platform::SampleBuffer& sample) override;
  platform::Task<std::vector<TranscriptWord>> finish() override;
  platform::Task<std::vector<TranscriptWord>> alignedWords() override;
  int64_t durationMs() const override;

  // Where `quietestCut` cuts `pending` (at least 320,000 samples): the centre of the 100 ms
  // window with the least energy (the earliest among equals), or 320,000 when no window has a
  // finite energy.
  static int64_t quietestCut(const std::vector<float>& pending);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace recorder
