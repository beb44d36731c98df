#include "recorder/ui/setup/drag/drop_check.h"

#include <gtest/gtest.h>

namespace recorder {
namespace {

TEST(DropCheckTest, OnlyTheSettingsApplicationCounts) {
  const std::vector<platform::DesktopApplication> running{
      {.processIdentifier = 100, .localizedName = "Gnome-control-center"},
      {.processIdentifier = 200, .localizedName = "Nautilus"},
      {.processIdentifier = 300, .localizedName = "Orvanta"},
  };
  struct Row {
    const char* what;
    std::optional<platform::ui::DropTarget> target;
    bool counts;
  };
  const Row rows[] = {
      {"the settings window", platform::ui::DropTarget{100, "Gnome-control-center", 1}, true},
      {"its class in another spelling", platform::ui::DropTarget{100, "gnome-control-center", 1}, true},
      {"the desktop (no window)", std::nullopt, false},
      {"a file manager", platform::ui::DropTarget{200, "Nautilus", 2}, false},
      {"a window claiming the class from another process", platform::ui::DropTarget{200, "Gnome-control-center", 3},
       false},
      {"a window with the class but no process", platform::ui::DropTarget{0, "Gnome-control-center", 4}, false},
      {"the recorder itself", platform::ui::DropTarget{300, "Gnome-control-center", 5}, false},
      {"a process of the settings class not running any more", platform::ui::DropTarget{999, "Gnome-control-center", 6},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(dropCounts(row.target, running, 300), row.counts);
  }
}

}  // namespace
}  // namespace recorder
