#pragma once

#include <cstddef>
#include <vector>

namespace velk::reference::tinmoor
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

    // d samples behind the next write position, limited to 1 .. size - 4.
    float readCubic (float d) const noexcept;

    std::vector<float> buffer;
    int writePos = 0;
};

} // namespace velk::reference::tinmoor
