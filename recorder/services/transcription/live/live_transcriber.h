// LiveTranscriber: the transcriber of one audio stream while it is recorded (a take's
// microphone) or read (a media file). Each buffer is converted to 16 kHz mono float, gaps over
// 100 ms are filled with silence, and whenever 20 s are pending a chunk is cut at the quietest
// 100 ms between 16 s and 20 s and handed to the Parakeet engine; chunks are recognised one after
// another, in stream order. As soon as a chunk's successor has landed, the chunk is re-timed by
// the word aligner with up to 1.5 s of audio context on each side, while the recording goes on.
// `finish` recognises the tail and gives every word with stream times (ms after `begin`);
// `alignedWords` waits for the alignments and gives the re-timed words, falling back to one
// alignment of the whole stream when a chunk could not be aligned.
//
// Memory stays bounded however long the stream: a chunk keeps its float samples only until every
// alignment that reads them (its own and its neighbours') has started, that is until the second
// chunk after it lands; its audio then moves, as 16-bit samples, into an unnamed temporary file
// that only the whole-stream fallback reads back. A stream whose speech model cannot be loaded
// can have no transcript, so its chunks keep no audio at all.
//
// Threading: `begin`, `append` and the first step of `finish` run on the transcriber's queue
// ("reelhouse.transcriber") in call order; chunk jobs run on a shared job queue and hold the
// transcriber weakly (a job that ends after the transcriber is gone lands nowhere); `chunksLock_`
// guards the landed chunks. The tasks may be awaited from any executor.
// Errors: a buffer that cannot be converted is dropped (the next one's time shows the gap); a
// chunk the loaded engine cannot recognise lands without words. `finish` throws NoTranscript when
// the engine had no model for a chunk, or when no audio arrived at all. Audio that cannot be
// moved to or read back from the temporary file is traced, and the whole-stream fallback then
// gives nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder {

class ParakeetEngine;

class LiveTranscriber final : public StreamingTranscriber {
 public:
  static constexpr int samplesPerMs = 16;
  static constexpr int64_t chunkSamples = 320'000;  // cut when 20 s are pending
  static constexpr int64_t gapSamples = 1'600;      // fill only gaps longer than 100 ms
  static constexpr int64_t quietWindow = 1'600;     // 100 ms
  static constexpr int64_t quietFirst = 256'000;    // first window start (16 s)
  static constexpr int64_t quietLast = 318'400;     // last window start
  static constexpr int64_t quietStep = 160;
  static constexpr int64_t contextSamples = 24'000;  // 1.5 s of alignment context on each side

  using Words = std::vector<TranscriptWord>;
  // Re-times words against their 16 kHz audio (WordAligner::align in the recorder).
  using Aligner = std::function<platform::Task<std::optional<Words>>(Words words, std::vector<float> samples)>;

  // One recognised piece of the stream.
  struct Chunk {
    // Where the chunk's audio went once alignment with context no longer needed it: `count`
    // samples from sample `at` of the transcriber's temporary file.
    struct Spilled {
      int64_t at = 0, count = 0;
    };
    double startMs = 0;          // stream ms of its first sample
    std::vector<float> samples;  // 16 kHz; empty once spilled or given up
    std::optional<Spilled> spilled;
    std::vector<TranscriptWord> words;  // ms from the chunk's first sample
    // The chunk's alignment (its words re-timed, ms from its first sample), once started.
    std::optional<platform::TaskHandle<std::optional<Words>>> aligning;
  };

  explicit LiveTranscriber(ParakeetEngine& engine, Aligner aligner = {});
  ~LiveTranscriber() override;

  // The factory the take session makes its transcribers with (the process's engine and word
  // aligner).
  static TranscriberFactory factory();

  // Factor applied to converted samples (clamped to [-1, 1]); set before the first buffer.
  void setGain(float gain);

  void begin(platform::MediaTime at) override;
  void append(const platform::SampleBuffer& sample) override;
  platform::Task<std::vector<TranscriptWord>> finish() override;
  platform::Task<std::vector<TranscriptWord>> alignedWords() override;
  int64_t durationMs() const override;

  // The 16 kHz samples the landed chunks still hold in memory (any thread).
  int64_t chunkSamplesHeld() const;

  // Where `quietestCut` cuts `pending` (at least 320,000 samples): the centre of the 100 ms
  // window with the least energy (the earliest among equals), or 320,000 when no window has a
  // finite energy.
  static int64_t quietestCut(const std::vector<float>& pending);
  // Starts the alignment of chunks[i] with the end of its predecessor and the start of its
  // successor as context.
  static platform::TaskHandle<std::optional<Words>> alignTask(size_t i, const std::vector<Chunk>& chunks,
                                                              const Aligner& aligner);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace recorder
