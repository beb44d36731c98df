#include "recorder/ui/setup/views/models_page.h"

#include "recorder/ui/setup/views/permissions_page.h"

namespace recorder::onboarding {

using platform::ui::Color;
using platform::ui::Font;

ModelRow ModelsPage::speechRow() const {
  const auto status = ModelsStatus::speech(speech);
  return {"waveform", "Speech model", ModelsStatus::speechCaption, status,
          ModelsStatus::offersRetry(status) ? std::optional(Intent::retrySpeech) : std::nullopt};
}

ModelRow ModelsPage::alignerRow() const {
  const auto status = ModelsStatus::aligner(aligner);
  return {"text.word.spacing", "Word aligner", "Exact cut points between words \u00b7 optional", status,
          ModelsStatus::offersRetry(status) ? std::optional(Intent::retryAligner) : std::nullopt};
}

std::string ModelsPage::footnoteText() const {
  if (speech.kind == SpeechModel::Stage::Kind::failed)
    return "You can keep going \u2014 takes record without a transcript until the model is ready.";
  return "You can keep going \u2014 this finishes in the background.";
}

double ModelsPage::draw(DrawContext& ctx, double x, double top, double width) const {
  double y = top;
  y -=
      PageHeader{
          "Transcription stays on this computer",
          std::string(kAppName) +
              " writes the transcript while you talk, with a speech model that runs on this computer's processor. It "
              "downloads once \u2014 you can record while it finishes."}
          .draw(ctx, x, y, width) +
      26;
  y -= drawCard(ctx, x, y, width, {rowOf(speechRow()), rowOf(alignerRow())});
  if (footnote()) {
    y -= 26;
    const double midY = y - 8;
    const bool failed = speech.kind == SpeechModel::Stage::Kind::failed;
    drawIconLabel(ctx, failed ? "exclamationmark.triangle.fill" : "arrow.down.circle", footnoteText(), x, midY,
                  Font{12, Font::Weight::Regular}, Color::white(0.45), Color::white(0.45));
    y -= 16;
  }
  return top - y;
}

}  // namespace recorder::onboarding
