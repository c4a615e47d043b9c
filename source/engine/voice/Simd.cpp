/*
 * Compiles one small function per instruction set, so that calling it through Highway's dispatcher
 * reveals which set is in use.
 */
#include "engine/voice/Simd.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it must name this very
// file.
#define HWY_TARGET_INCLUDE "engine/voice/Simd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velk::simd::HWY_NAMESPACE
{
std::int64_t targetHere() { return HWY_TARGET; }
} // namespace velk::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velk::simd
{
HWY_EXPORT (targetHere);

std::vector<std::int64_t> availableTargets() { return hwy::SupportedAndGeneratedTargets(); }

const char* targetName (std::int64_t target) noexcept { return hwy::TargetName (target); }

std::int64_t currentTarget() noexcept { return HWY_DYNAMIC_DISPATCH (targetHere)(); }

ScopedTarget::ScopedTarget (std::int64_t target) { hwy::SetSupportedTargetsForTest (target); }

// Passing 0 lifts the restriction entirely.
ScopedTarget::~ScopedTarget() { hwy::SetSupportedTargetsForTest (0); }
} // namespace velk::simd
#endif
