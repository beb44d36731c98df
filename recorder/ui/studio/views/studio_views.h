// The studio's views drawn on a platform::ui::Canvas: the top bar with its pills (and an open
// device panel), the waking screen and the "Talking Points" editor. Coordinates are points with
// the origin at the bottom-left corner.
//
// Threading: the main thread (the toolkit's).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/time/wall_clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/symbols.h"
#include "recorder/ui/studio/top_bar/studio_top_bar.h"
#include "recorder/ui/studio/waking/studio_waking.h"

namespace recorder::studio {

using platform::ui::drawSymbol;

struct TopBarContent {
  StudioTopBar bar;
  PillLabel notes;
  DevicePill camera;
  DevicePill microphone;
  enum class OpenPanel { none, camera, microphone } open = OpenPanel::none;
  bool pointerOverNotes = false;
};

inline constexpr double kTopBarHeight = 52;

// Where the bar's controls were drawn (bottom-left points), for hit-testing.
struct TopBarLayout {
  platform::Rect windowButtons[3];  // close, minimise, zoom
  platform::Rect notes;
  std::vector<platform::Rect> shapes;  // in the order of StudioTopBar::shapeButtons()
  platform::Rect camera, microphone;
  std::optional<platform::Rect> panel;
  std::vector<platform::Rect> panelRows;  // the open panel's rows
};

// The bar across `width` points at the top of a `height`-point surface, with the open panel
// (if any) below its pill.
TopBarLayout drawTopBar(platform::ui::Canvas& canvas, double width, double height, const TopBarContent& content);
using platform::ui::wrapLines;
// The waking screen over `area` at `now`; `sweepSeconds` since the sweep started.
void drawWaking(platform::ui::Canvas& canvas, const platform::Rect& area, const StudioWaking& waking,
                platform::WallTime now, double sweepSeconds);
// The "Talking Points" editor's content over `area`.
void drawNotesEditor(platform::ui::Canvas& canvas, const platform::Rect& area, const std::string& text, bool shown);

inline constexpr const char* kNotesEditorTitle = "Talking Points";
inline constexpr const char* kNotesPlaceholder[] = {"Hook: why this matters", "The problem", "How I fixed it",
                                                    "What I'd do differently"};

}  // namespace recorder::studio
