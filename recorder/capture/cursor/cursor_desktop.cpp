// The desktop's pointer for the cursor recorder: the X input monitor and pointer state. Part of
// orv_capture_linux, reached by the program's composition root and the tests that drive X.
#include "recorder/capture/cursor/cursor_recorder.h"

namespace recorder {

CursorRecorder::Input CursorRecorder::Input::desktop() {
  return {platform::InputMonitor::makeDefault(), platform::PointerState::makeDefault()};
}

}  // namespace recorder
