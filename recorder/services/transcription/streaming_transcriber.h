// The live transcriber of a take, as the take session and the controller see it: microphone
// buffers go in while the take rolls, recognised words come out after the stop.
//
// The speech-model engine behind it belongs to the transcription subsystem; the take session
// receives a factory for transcribers and makes one only for takes that record the microphone.
//
// Threading: `begin` and `append` return at once and do their work on the transcriber's own
// queue ("reelhouse.transcriber"); `append` is called from the microphone queue in capture
// order. `finish` and `alignedWords` are asynchronous; only `finish` throws, and only NoTranscript.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/time/media_time.h"
#include "platform/core/concurrency/task.h"
#include "platform/media/buffers/sample_buffer.h"

namespace recorder {

// One recognised word; times are whole milliseconds from the roll, never below 0.
struct TranscriptWord {
  std::string text;
  int64_t startMs = 0;
  int64_t endMs = 0;
  int64_t timestampMs = 0;  // the word's mid-point
  double confidence = 0;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

// Why a recording gets no transcript at all (rather than one without words); what() says it.
class NoTranscript : public std::runtime_error {
 public:
  enum class Kind { noModel, noAudio };
  NoTranscript(Kind kind, const std::string& why) : std::runtime_error(why), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class StreamingTranscriber {
 public:
  virtual ~StreamingTranscriber() = default;
  // Records the take's start on the host clock; every later time is measured from it.
  virtual void begin(platform::MediaTime at) = 0;
  // Takes one microphone buffer for conversion, gap filling and chunking.
  virtual void append(const platform::SampleBuffer& sample) = 0;
  // Recognises what is still pending and returns every word of the take in chunk order;
  // sets durationMs. An empty list when nothing was said. Throws NoTranscript when the speech
  // model could not be loaded or no audio arrived at all.
  virtual platform::Task<std::vector<TranscriptWord>> finish() = 0;
  // The words with the aligner's times, or an empty list when alignment is unavailable.
  virtual platform::Task<std::vector<TranscriptWord>> alignedWords() = 0;
  // The end of the received audio in ms from the roll; set by finish().
  virtual int64_t durationMs() const = 0;
};

// Makes the transcriber of one take.
using TranscriberFactory = std::function<std::unique_ptr<StreamingTranscriber>()>;

}  // namespace recorder
