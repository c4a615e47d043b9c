// The replaced allocation and lock functions behind countHeapAndLocks.

#include "tests/support/HeapAndLockCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC states the address sanitizer through a macro of its own and Clang through __has_feature;
// either way VELK_ASAN picks the hook branch below over the replaced C allocation functions.
#define VELK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_ASAN 1
#endif
#endif

namespace
{
// Each thread has its own flag, so work done by other threads during a measurement finds it false
// and is left out, although the counters below are shared by all threads.
thread_local bool counting = false;
std::atomic<long> allocations{0};

// The locks taken while counting, by address; a fixed table, so that noting one allocates nothing.
constexpr int kMaxLocks = 256;
// Entries are not cleared between measurements; only the first lockCount of them belong to the
// current one.
std::atomic<const void*> lockAddresses[kMaxLocks];
std::atomic<int> lockCount{0};

// Called from inside malloc and its relatives, so it must not allocate: that would lead straight
// back here.
void noteAllocation()
{
    if (counting)
        allocations.fetch_add (1);
}

void noteLock (const void* lock)
{
    if (! counting)
        return;
    // The count goes on rising once the table is full, and only the address is dropped: 300 locks
    // leave lockCount at 300 and 256 addresses stored.
    const int i = lockCount.fetch_add (1);
    if (i < kMaxLocks)
        lockAddresses[i].store (lock);
}

} // namespace

// Clears the shared counters, then switches the calling thread's flag on just around f. Because
// the counters are shared, only one measurement may run at a time.
velk::test::Counted velk::test::countHeapAndLocks (const std::function<void()>& f)
{
    allocations = 0;
    lockCount = 0;
    counting = true;
    f();
    // Must go off before the result is built, since growing c.locks allocates and would be counted
    // as f's work.
    counting = false;
    Counted c;
    c.allocations = allocations.load();
    for (int i = 0; i < std::min (lockCount.load(), kMaxLocks); ++i)
        c.locks.push_back (lockAddresses[i].load());
    return c;
}

namespace
{
// RTLD_NEXT skips the definition in this object and finds the following one in the search order,
// which is the library's own function; a plain call by name would come back to the replacement. T
// must be the exact pointer type of that function.
template <typename T> T realFunction (const char* name) { return reinterpret_cast<T> (dlsym (RTLD_NEXT, name)); }
} // namespace

// ---------------------------------------------------------------- allocation

#if VELK_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
namespace
{
void mallocHook (const volatile void*, std::size_t) { noteAllocation(); }
void freeHook (const volatile void*) {}
// Initialising this constant installs the hooks during static initialisation, ahead of main; the
// value itself is not read.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace
#else
extern "C"
{
    // glibc's own entry points to its allocator. They are called directly, not looked up with
    // dlsym, because dlsym may itself allocate and so re-enter malloc.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        // Counts as one allocation whether the block moves, grows in place or shrinks.
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        // A null block is a failure only when bytes were asked for; for size 0 null is a valid
        // answer. The error is the return value, and errno is not the channel.
        return *out != nullptr || size == 0 ? 0 : ENOMEM;
    }
    void free (void* p) { __libc_free (p); }
}
#endif

// Does not count here: the malloc beneath it already does, and noting it twice would double every
// new. Size 0 becomes 1 because malloc (0) may return null, which this form must not.
void* operator new (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a)
{
    void* p = nullptr;
    // posix_memalign refuses alignments smaller than a pointer, so an alignment of 4 is raised to
    // 8 on a 64-bit machine.
    if (posix_memalign (&p, std::max ((std::size_t) a, sizeof (void*)), size == 0 ? 1 : size) == 0 && p != nullptr)
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a) { return operator new (size, a); }
// Every operator new above draws on malloc or posix_memalign, so free is the right release for all
// forms, and the size and alignment arguments can be ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
// Libraries built with GCC call the sized forms, which clang's <new> declares only
// with sized deallocation on: declared here then, so that every form is replaced.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// ---------------------------------------------------------------- locks

extern "C"
{
    // The real function is looked up once, on the first call. The lock is noted before the real
    // call, so the order is that of the requests, including those that then block.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        static const auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
        noteLock (m);
        return real (m);
    }
    // An attempt is noted even when the mutex is busy and is not taken.
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        static const auto real = realFunction<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
        noteLock (m);
        return real (m);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        static const auto real = realFunction<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
        noteLock (l);
        return real (l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        static const auto real = realFunction<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
        noteLock (l);
        return real (l);
    }
    int pthread_spin_lock (pthread_spinlock_t* l)
    {
        static const auto real = realFunction<int (*) (pthread_spinlock_t*)> ("pthread_spin_lock");
        noteLock (const_cast<int*> (l)); // a spin lock is a volatile int
        return real (l);
    }
    int sem_wait (sem_t* s)
    {
        static const auto real = realFunction<int (*) (sem_t*)> ("sem_wait");
        noteLock (s);
        return real (s);
    }
    // Notes the condition's address, not the mutex's.
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        static const auto real = realFunction<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
        noteLock (c);
        return real (c, m);
    }
}
