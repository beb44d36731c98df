// StudioNotesEditor: the "Talking Points" window over a StudioNotes. Made on the first
// showEditor() and kept; Done (or Return) and the close button only hide it. Typing writes the
// notes' text, the toggle "Show on the stage" writes whether the points show.
//
// Threading: the main thread (the toolkit's); needs UiApplication::ensure().
#pragma once

#include <memory>

#include "platform/core/concurrency/executor.h"
#include "platform/ui/editor_window.h"
#include "recorder/ui/studio/notes/studio_notes.h"

namespace recorder::studio {

class StudioNotesEditor {
 public:
  explicit StudioNotesEditor(StudioNotes& notes);
  ~StudioNotesEditor();
  StudioNotesEditor(const StudioNotesEditor&) = delete;
  StudioNotesEditor& operator=(const StudioNotesEditor&) = delete;

  // Sets `notes.onShowEditor` to show this editor (made on first use).
  void install();
  void show();
  // The window, once made (tests and snapshots).
  platform::ui::EditorWindow* window() { return window_.get(); }

 private:
  StudioNotes& notes_;
  std::unique_ptr<platform::ui::EditorWindow> window_;
};

}  // namespace recorder::studio
