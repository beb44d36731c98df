// Once: a one-shot gate that lets exactly one of several racing completions through.
//
// Threading: any thread; the test-and-set runs under the gate's lock.
//
//   auto once = std::make_shared<platform::Once>();
//   if (once->pass()) resume(value);   // only the first caller gets here
#pragma once

#include <mutex>

namespace platform {

class Once {
 public:
  // True for the first caller only; every later caller gets false and should do nothing.
  bool pass() {
    std::lock_guard guard(lock_);
    if (done_) return false;
    done_ = true;
    return true;
  }

 private:
  std::mutex lock_;
  bool done_ = false;
};

}  // namespace platform
