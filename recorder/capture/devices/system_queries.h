// Questions to the system that may wait on a server — the device lists, the screen preflight,
// the accessibility answer — are asked on one queue of their own ("reelhouse.system-query"),
// never on the main loop, and their answers come back to whoever asked.
//
//   bool allowed = co_await recorder::askSystem([access] { return access->preflight(); });
//
// Threading: `askSystem` may be awaited from any task; only `ask` runs on the query queue, the
// awaiting task stays on its own executor. `ask` holds what it uses (shared ownership), so the
// owner that asked may go first without waiting for the queue.
// Errors: an exception of `ask` reaches the awaiting task.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/core/concurrency/serial_queue.h"
#include "platform/core/concurrency/task.h"

namespace recorder {

// The process's queue for such questions; it lives until the process ends.
platform::SerialQueue& systemQueryQueue();

// Runs `ask` on the system-query queue and gives its answer to the awaiting task.
template <class Ask>
platform::Task<std::invoke_result_t<Ask&>> askSystem(Ask ask) {
  using Answer = std::invoke_result_t<Ask&>;
  // Named, not temporaries of `co_return co_await` (GCC 12 may destroy those twice).
  platform::Task<Answer> asked = platform::callOn(systemQueryQueue(), std::move(ask)).value();
  Answer answer = co_await std::move(asked);
  co_return answer;
}

}  // namespace recorder
