#pragma once

// Which instruction set the voice blocks run on. One binary serves every x86-64
// CPU: the widest set the CPU has is picked at run time. Tests force each one.

#include <cstdint>
#include <vector>

namespace velk::simd
{

// The instruction sets this build carries and this CPU runs, best first.
std::vector<std::int64_t> availableTargets();

const char* targetName (std::int64_t target) noexcept;

// The set the dispatcher picks now.
std::int64_t currentTarget() noexcept;

// Restricts dispatch to one instruction set while it lives (tests, benchmarks).
class ScopedTarget
{
public:
    explicit ScopedTarget (std::int64_t target);
    ~ScopedTarget();
    ScopedTarget (const ScopedTarget&) = delete;
    ScopedTarget& operator= (const ScopedTarget&) = delete;
};

} // namespace velk::simd
