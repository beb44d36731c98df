// The studio window on the desktop: a StudioWindowController::Host whose window is an ordinary
// application window of 1040 × 700 points (at least 720 × 520, dark, titled "Studio", its frame
// remembered under "ReelhouseStudio") showing a StudioView, redrawn at the camera's pace while the
// camera or the waking screen moves and once a second otherwise. The host also installs the
// "Talking Points" editor for the studio's notes, beeps on refusals and keeps the application
// regular (a task-bar entry) while the window is open.
//
//   environment.studioHost = studio::desktopHost(loop);
//
// Threading: the main loop, with the toolkit's application made (UiLoop::attach).
#pragma once

#include "platform/core/concurrency/main_loop.h"
#include "recorder/ui/studio/window/studio_window_controller.h"

namespace recorder::studio {

StudioWindowController::Host desktopHost(platform::MainLoop& loop);

}  // namespace recorder::studio
