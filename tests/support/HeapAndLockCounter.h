#pragma once

// Counts, for the calling thread only, the heap allocations and the locks taken
// while a function runs. A program that links HeapAndLockCounter.cpp has the global
// operator new and delete replaced, and the C allocation functions too (through the
// sanitizer's allocation hooks when built with the address sanitizer), so that the
// framework's own buffers, which come from malloc, count as well. The POSIX lock
// functions (mutexes, read-write locks, spin locks, semaphores, condition waits)
// are replaced by ones that note which lock each call takes.

#include <functional>
#include <vector>

namespace velk::test
{

struct Counted
{
    long allocations = 0;
    std::vector<const void*> locks; // by address, in the order taken
};

Counted countHeapAndLocks (const std::function<void()>& f);

} // namespace velk::test
