// Questions to the system that may wait on a server (the device lists, the screen and
// accessibility answers of the control API) are asked on one queue of their own
// ("reelhouse.system-query"), never on the main loop; the askers post the answers back.
#pragma once

#include "platform/core/concurrency/serial_queue.h"

namespace recorder {

// The process's queue for such questions; it lives until the process ends.
platform::SerialQueue& systemQueryQueue();

}  // namespace recorder
