// ioctl on a V4L2 device node, retried when a signal interrupts it. Private to this folder.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>

namespace platform {

inline int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace platform
