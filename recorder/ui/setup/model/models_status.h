// What the setup's models page shows for the speech model and the word aligner: each model's
// stage or state turned into a row status (a label with a known or unknown progress fraction, a
// timed preparation, a note, a failure or "ready"), and the number formats the rows use
// (decimal megabytes and whole percentages, halves rounded away from zero).
//
//   ModelRowStatus s = ModelsStatus::speech(SpeechModel::Stage::downloading(120'000'000));
//   // s.label == "Downloading · 120 of 483 MB", *s.fraction ≈ 0.248 (shown as "25%")
//
// Threading: pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/time/wall_clock.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder {

// What one model row shows.
struct ModelRowStatus {
  enum class Kind { busy, preparing, note, failed, ready };
  Kind kind = Kind::busy;
  std::string label;               // busy, preparing: the progress label; note: the note; failed: the message
  std::optional<double> fraction;  // busy: known progress 0…1; none: indeterminate
  platform::WallTime since;        // preparing: when it began
  double seconds = 0;              // preparing: its typical length

  static ModelRowStatus busy(std::string label, std::optional<double> fraction = std::nullopt) {
    return {.kind = Kind::busy, .label = std::move(label), .fraction = fraction};
  }
  static ModelRowStatus preparing(platform::WallTime since, double seconds, std::string label) {
    return {.kind = Kind::preparing, .label = std::move(label), .since = since, .seconds = seconds};
  }
  static ModelRowStatus note(std::string text) { return {.kind = Kind::note, .label = std::move(text)}; }
  static ModelRowStatus failed(std::string message) { return {.kind = Kind::failed, .label = std::move(message)}; }
  static ModelRowStatus ready() { return {.kind = Kind::ready}; }
  friend bool operator==(const ModelRowStatus&, const ModelRowStatus&) = default;
};

namespace ModelsStatus {

// The speech model's stage as its row shows it.
ModelRowStatus speech(const SpeechModel::Stage& stage);
// The aligner's state ("aligner" in the model store) as its row shows it.
ModelRowStatus aligner(const ModelStore::State& state);
// Whether a row offers "Retry": only after a failure.
bool offersRetry(const ModelRowStatus& status);
// A failure message as the row reads it: each address ("https://host/long/path") shortened to its
// host, the first letter capitalised and a full stop at the end.
std::string sentence(const std::string& message);

// Bytes in decimal megabytes, rounded to the nearest whole number, halves away from zero.
int64_t wholeMegabytes(int64_t bytes);
// A fraction as a whole percentage with a percent sign ("25%"), halves away from zero.
std::string percentText(double fraction);
// The estimated progress of a preparation `elapsedSeconds` into a typical `seconds`:
// 0.95 × (1 − e^(−2.2 × elapsed / seconds)); never reaches 0.95.
double preparingFraction(double elapsedSeconds, double seconds);

// The speech model's row texts.
inline constexpr const char* speechCaption = "Parakeet · 483 MB · 25 languages";
inline constexpr double speechPreparingSeconds = 40;

}  // namespace ModelsStatus
}  // namespace recorder
