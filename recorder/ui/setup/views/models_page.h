// The models page: the speech model and the word aligner, each a model row that follows its
// model's stage or state (a failed one offers "Retry"), and while the speech model is not ready
// a footnote: that the download finishes in the background, or, after it failed, that takes
// record without a transcript until it is ready. The page never waits for them.
//
// Threading: the main thread.
#pragma once

#include "recorder/ui/setup/views/setup_kit.h"
#include "recorder/services/transcription/engine/speech_model.h"
#include "recorder/services/transcription/model_store/model_store.h"

namespace recorder::onboarding {

struct ModelsPage {
  SpeechModel::Stage speech;
  ModelStore::State aligner;  // the store's state of "aligner"

  ModelRow speechRow() const;
  ModelRow alignerRow() const;
  bool footnote() const { return speech.kind != SpeechModel::Stage::Kind::ready; }
  std::string footnoteText() const;

  double draw(DrawContext& ctx, double x, double top, double width) const;
};

}  // namespace recorder::onboarding
