// Questions to the system that may wait on a server — the device lists, the screen preflight —
// are asked on one queue of their own ("reelhouse.system-query"), never on the main loop, and
// their answers come back to whoever asked.
//
//   bool allowed = co_await recorder::askSystem([&access] { return access.preflight(); });
//
// Threading: `askSystem` may be awaited from any task; the task resumes on its own executor.
#pragma once

#include <type_traits>

#include "platform/core/serial_queue.h"
#include "platform/core/task.h"

namespace recorder {

// The process's queue for such questions; it lives until the process ends.
platform::SerialQueue& systemQueryQueue();

// Runs `ask` on the system-query queue and gives its answer to the awaiting task.
template <class Ask>
platform::Task<std::invoke_result_t<Ask&>> askSystem(Ask ask) {
  co_await platform::resumeOn(systemQueryQueue());
  co_return ask();
}

}  // namespace recorder
