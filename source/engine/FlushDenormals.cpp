/*
 * Turns on the SSE flush bits for as long as the object lives and restores the caller's saved
 * control register afterwards; without SSE it does nothing.
 */
#include "engine/FlushDenormals.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace velk
{

#if defined(__SSE__) || defined(__x86_64__)
ScopedFlushDenormals::ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
{
    _mm_setcsr (saved | 0x8040u); // FTZ and DAZ
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept { _mm_setcsr (saved); }
#else
ScopedFlushDenormals::ScopedFlushDenormals() noexcept {}
ScopedFlushDenormals::~ScopedFlushDenormals() noexcept {}
#endif

} // namespace velk
