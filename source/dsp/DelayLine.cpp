/*
 * Sizes or silences the circular buffer, restarting writes at index 0.
 */
#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace tinmoor
{

void DelayLine::resize (int numSamples)
{
    // Never empty: advance takes writePos modulo the size, so 0 becomes 1.
    buffer.assign ((std::size_t) (numSamples > 0 ? numSamples : 1), 0.0f);
    writePos = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

} // namespace tinmoor
