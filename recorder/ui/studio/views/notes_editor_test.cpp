// The "Talking Points" window on a private X display: it edits the notes and is kept when hidden.
#include "recorder/ui/studio/views/notes_editor.h"

#include <gtest/gtest.h>

#include "platform/core/data/json.h"
#include "platform/core/files/user_defaults.h"
#include "platform/ui/overlay_window.h"
#include "tests/support/temp_dir.h"

namespace recorder::studio {
namespace {

TEST(StudioNotesEditorTest, EditsTheNotesAndIsKeptWhenHidden) {
  ASSERT_TRUE(platform::ui::UiApplication::ensure());
  testing_support::TempDir home("studio-editor");
  platform::UserDefaults defaults(home.path() / "defaults.json");
  StudioNotes notes(defaults, Analytics::disabled());
  notes.setText("- First");
  StudioNotesEditor editor(notes);
  editor.install();

  notes.showEditor();
  auto* window = editor.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->text(), "- First");
  EXPECT_TRUE(window->toggle());

  window->typeText("- First\n  2) Second  \n10. Third");
  EXPECT_EQ(notes.text.get(), "- First\n  2) Second  \n10. Third");
  EXPECT_EQ(defaults.value("studioNotes")->get<std::string>(), "- First\n  2) Second  \n10. Third");
  EXPECT_EQ(StudioNotes::points(notes.text.get()).size(), 3u);
  window->clickToggle();
  EXPECT_FALSE(notes.shown.get());

  window->pressReturn();  // Done
  EXPECT_FALSE(window->isVisible());
  notes.setText("one");
  notes.showEditor();
  EXPECT_EQ(editor.window(), window);  // the same window again
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->text(), "one");
  EXPECT_FALSE(window->toggle());
}

}  // namespace
}  // namespace recorder::studio
