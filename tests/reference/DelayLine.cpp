/*
 * Keeps past samples in a ring and reads between them with a four-point cubic, counting back from
 * the next write position.
 */
#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace velk::reference::tinmoor
{

void DelayLine::resize (int numSamples)
{
    // At least one sample, so writePos 0 stays a valid index for sizes of zero or less.
    buffer.assign ((std::size_t) (numSamples > 0 ? numSamples : 1), 0.0f);
    writePos = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

float DelayLine::readCubic (float d) const noexcept
{
    const int n = (int) buffer.size();
    const float maxDelay = (float) (n - 4);
    if (d > maxDelay)
        d = maxDelay;
    // This limit comes last and so wins in buffers under five samples, where n - 4 is below 1.
    if (d < 1.0f)
        d = 1.0f;

    // With n = 8, writePos = 2 and d = 3.25, pos is -1.25, i becomes -2 + 8 = 6 and f is 0.75,
    // blending samples 5, 6, 7 and 0.
    const float pos = (float) writePos - d;
    const float fl = std::floor (pos);
    const float f = pos - fl;

    // Four neighbours around i = floor(pos), wrapped without a division:
    // pos lies in -(n - 4) .. writePos, so one addition brings i into range.
    int i = (int) fl;
    if (i < 0)
        i += n;
    const int im1 = i == 0 ? n - 1 : i - 1;
    const int i1 = i + 1 >= n ? i + 1 - n : i + 1;
    const int i2 = i1 + 1 >= n ? i1 + 1 - n : i1 + 1;
    const float* b = buffer.data();
    const float ym1 = b[im1], y0 = b[i], y1 = b[i1], y2 = b[i2];
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

} // namespace velk::reference::tinmoor
