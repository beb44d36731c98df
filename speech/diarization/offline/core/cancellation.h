// Cooperative cancellation of a diarization's workers: a shared flag that the stages test at
// their fixed points and the error they then throw.
//
// Threading: the flag may be set and read from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/core/error.h"

namespace auralith {

class CancellationError : public platform::Error {
 public:
  CancellationError() : platform::Error(platform::CancellationErrorCode::cancelled, "The operation was cancelled") {}
};

using CancellationFlag = std::shared_ptr<std::atomic<bool>>;

inline CancellationFlag makeCancellationFlag() { return std::make_shared<std::atomic<bool>>(false); }

// Throws CancellationError when `flag` is set (a null flag never is).
inline void checkCancellation(const CancellationFlag& flag) {
  if (flag && flag->load()) throw CancellationError();
}

}  // namespace auralith
