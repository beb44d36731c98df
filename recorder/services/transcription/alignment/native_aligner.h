// NativeAligner: re-times transcript words on the machine with the MMS forced-alignment network
// (a CTC acoustic model over the blank, 26 letters and the apostrophe), run on the ML runtime.
// The model bundle is "MMSFA-pal8.mlmodelc" in the recorder's model folder (or the folder
// `REELHOUSE_ALIGNER_MODEL` names) and holds "model.onnx"; it is loaded once, warmed on 20 s of
// silence, and all its use runs on the queue "reelhouse.native-aligner". A failed load is traced
// once and the aligner stays unavailable for the process; a missing bundle is looked for again at
// every call. Its static half is model-free:
// `norm` turns a word into the letters the aligner's acoustic model can spell (numbers, currency,
// "%" and "&" become words), `forcedAlign` finds the most probable CTC path through given log
// probabilities that emits exactly a token sequence (Viterbi), and `align` groups words into
// segments, aligns each segment's letters against the emissions of its audio window and turns
// each word's first and last frame into milliseconds.
//
// Threading: the static members hold no state besides constant tables; any thread. The
// instance's tasks may be awaited from any executor and resume the caller there.
// Errors: the static `align` passes on the emission function's errors; the instance never throws
// (a failure is logged and gives nothing).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace platform {
class Model;
}

namespace recorder {

class NativeAligner {
 public:
  // Per-frame log probabilities, frame-major (frames × 28).
  struct Emissions {
    std::vector<float> logProbs;
    int frames = 0;
  };
  using EmissionFunction = std::function<Emissions(const std::vector<float>& samples)>;
  struct LoadTimes {
    int64_t loadMs = 0;   // until the model object existed
    int64_t readyMs = 0;  // until its warm-up ended
  };

  static NativeAligner& shared();

  // The re-timed words (same count, order, texts and confidences), or nothing when either list is
  // empty, the model is missing or failed, or the alignment failed.
  platform::Task<std::optional<std::vector<TranscriptWord>>> align(std::vector<TranscriptWord> words,
                                                                   std::vector<float> samples);
  // Loads and warms the model (when present) before the first alignment needs it.
  platform::Task<> prewarm();
  std::optional<LoadTimes> loadStats();

  // The model bundle (a folder) and whether it holds a model.
  static std::filesystem::path modelURL();
  static bool modelPresent();
  // The model's frame count for `samples` 16 kHz samples (20 ms frames, 400-sample field).
  static int64_t framesFor(int64_t samples);
  // Per-frame log probabilities of a whole recording: normalised once, predicted in windows of at
  // most 60 s that overlap by 10 s, log-softmaxed. Throws what the model throws, and
  // platform::Error(NativeAlignerCode::wrongShape or wrongType) for output of the wrong kind.
  static Emissions emissions(const platform::Model& model, const std::vector<float>& samples);

  // The acoustic model's 28 output classes; index 0 is the CTC blank.
  static constexpr std::array<char, 28> labels = {'-', 'a', 'i', 'e', 'n', 'o',  'u', 't', 's', 'r',
                                                  'm', 'k', 'l', 'd', 'g', 'h',  'y', 'b', 'p', 'w',
                                                  'c', 'v', 'j', 'z', 'f', '\'', 'q', 'x'};
  static constexpr int classCount = 28;

  // Upper-case letters, apostrophes and spaces; may be empty.
  static std::string norm(const std::string& text);
  // A non-negative integer in words ("NINETEEN EIGHTY FOUR").
  static std::string spell(int64_t n);
  // The class index of a lower-case letter or apostrophe, or -1.
  static int labelIndex(char c);

  // The label emitted in each of `frames` frames on the best path that emits `tokens` in order,
  // or nothing when no path exists.
  static std::optional<std::vector<int>> forcedAlign(const std::vector<float>& logProbs, int frames,
                                                     const std::vector<int>& tokens, int blank);
  // The words (times in ms from the first sample) re-timed against their 16 kHz audio; same
  // count and order. Words that cannot be placed keep their times, clamped between neighbours.
  static std::vector<TranscriptWord> align(const std::vector<TranscriptWord>& words, const std::vector<float>& samples,
                                           const EmissionFunction& emissions);

 private:
  NativeAligner() = default;
  const platform::Model* loadedModel();  // on queue_

  platform::SerialQueue queue_{"reelhouse.native-aligner", platform::QualityOfService::UserInitiated};
  // On queue_ only.
  std::unique_ptr<platform::Model> model_;
  bool loadFailed_ = false;
  std::optional<LoadTimes> loadTimes_;
};

}  // namespace recorder
