#include "platform/core/error.h"

#include <cstring>

namespace platform {

Error Error::fromErrno(int err, const std::string& what) {
  std::string text = std::strerror(err);
  return Error(PosixCode{err}, what.empty() ? text : what + ": " + text);
}

}  // namespace platform
