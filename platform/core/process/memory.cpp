#include "platform/core/process/memory.h"

#include <malloc.h>

namespace platform {

void limitAllocatorArenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }

void returnFreedMemory() { malloc_trim(0); }

}  // namespace platform
