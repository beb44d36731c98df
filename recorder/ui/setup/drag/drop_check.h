// Whether a drop of the recorder from the drag-to-allow card counts: only a drop onto a window of
// the settings application does — the window's class is the settings application's and its
// process is one of the running settings application's (never the recorder itself). A drop onto
// the desktop, a file manager or any other application starts nothing.
//
// Threading: a pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/applications.h"
#include "platform/ui/app_drag.h"

namespace recorder {

bool dropCounts(const std::optional<platform::ui::DropTarget>& target,
                const std::vector<platform::DesktopApplication>& running, int32_t ownPid);

}  // namespace recorder
