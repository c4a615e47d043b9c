#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tinmoor
{

// Circular float buffer with a Catmull-Rom read at fractional delays.
// Sized and cleared in prepare; reading and writing never allocate.
class DelayLine
{
public:
    DelayLine() = default;
    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;
    DelayLine (DelayLine&&) = default;
    DelayLine& operator= (DelayLine&&) = default;

    void resize (int numSamples);
    void clear() noexcept;
    int size() const noexcept { return (int) buffer.size(); }

    void write (float x) noexcept
    {
        buffer[(std::size_t) writePos] = x;
        if (++writePos >= (int) buffer.size())
            writePos = 0;
    }

    // Where a read d samples behind the next write position falls (d limited to
    // 1 .. size - 4): the four neighbours around it and the fraction past the second.
    struct Tap
    {
        int im1, i, i1, i2;
        float f;
    };

    Tap tapAt (float d) const noexcept
    {
        const int n = (int) buffer.size();
        const float maxDelay = (float) (n - 4);
        if (d > maxDelay)
            d = maxDelay;
        if (d < 1.0f)
            d = 1.0f;

        const float pos = (float) writePos - d;
        const float fl = std::floor (pos);

        // pos lies in -(n - 4) .. writePos, so one addition brings i into range.
        int i = (int) fl;
        if (i < 0)
            i += n;
        const int i1 = i + 1 >= n ? i + 1 - n : i + 1;
        return { i == 0 ? n - 1 : i - 1, i, i1, i1 + 1 >= n ? i1 + 1 - n : i1 + 1, pos - fl };
    }

    // Catmull-Rom through the four neighbours of a tap (of this line, or of one
    // with the same length and write position).
    float cubicAt (const Tap& t) const noexcept
    {
        const float* b = buffer.data();
        const float ym1 = b[t.im1], y0 = b[t.i], y1 = b[t.i1], y2 = b[t.i2];
        const float f = t.f;
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return y0 + f * (c1 + f * (c2 + f * c3));
    }

    float readCubic (float d) const noexcept { return cubicAt (tapAt (d)); }

    std::vector<float> buffer;
    int writePos = 0;
};

} // namespace tinmoor
