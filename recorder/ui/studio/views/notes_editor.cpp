#include "recorder/ui/studio/views/notes_editor.h"

#include "recorder/ui/studio/views/studio_views.h"

namespace recorder::studio {

StudioNotesEditor::StudioNotesEditor(StudioNotes& notes) : notes_(notes) {}

StudioNotesEditor::~StudioNotesEditor() { notes_.onShowEditor = nullptr; }

void StudioNotesEditor::install() {
  notes_.onShowEditor = [this] { show(); };
}

void StudioNotesEditor::show() {
  if (!window_) {
    std::string placeholder;
    for (const char* line : kNotesPlaceholder) placeholder += (placeholder.empty() ? "" : "\n") + std::string(line);
    window_ = platform::ui::EditorWindow::make(
        {kNotesEditorTitle,
         {400, 340},
         {320, 240},
         "Talking points",
         "One per line. They sit at the top of the Studio stage, near your camera; \u2190 and \u2192 move through "
         "them while you record.",
         placeholder,
         "Show on the stage",
         "Done"});
    window_->onTextChanged = [this](const std::string& text) { notes_.setText(text); };
    window_->onToggled = [this](bool on) { notes_.setShown(on); };
    window_->onButton = [this] { window_->hide(); };
  }
  window_->setText(notes_.text.get());
  window_->setToggle(notes_.shown.get());
  window_->showInFront();
}

}  // namespace recorder::studio
