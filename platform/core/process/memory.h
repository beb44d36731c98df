// The allocator's hold on memory the program has freed. glibc gives threads their own arenas
// (up to eight per core) and keeps what is freed in them for later use, so a program that starts
// new threads for each piece of work (a take's encoders, recorders and queues) sees its resident
// memory climb although nothing leaks.
//
// Threading: any thread. Errors: none; both are hints to the allocator.
#pragma once

namespace platform {

// Lets the allocator use at most `arenas` arenas. Call before the program starts its threads.
void limitAllocatorArenas(int arenas);
// Gives freed memory of every arena back to the system.
void returnFreedMemory();

}  // namespace platform
