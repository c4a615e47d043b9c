#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tinmoor
{

// Where lines shorter than they once were reckon their read positions: a ring
// of the former length, stepped with each write. A float position rounds by its
// size, so reckoned here the fraction between neighbours comes out as it did
// when the lines were that long and renders stay as they were; the sample is
// then found in a line by its age.
struct ReckoningRing
{
    int length = 1; // samples
    int pos = 0;    // of the next write

    void reset (int newLength) noexcept
    {
        length = newLength;
        pos = 0;
    }
    void advance (int n) noexcept { pos = (int) (((long long) pos + n) % length); }
    void step() noexcept { pos = pos + 1 >= length ? 0 : pos + 1; }
};

// The sample d samples (0 .. n) behind index `from` on a circle of n, and the
// fraction of the way from it to the next one.
struct Behind
{
    int index;
    float fraction;
};
inline Behind behind (int from, float d, int n) noexcept
{
    float p = (float) from - d;
    while (p < 0.0f)
        p += (float) n;
    int i = (int) p;
    const float fr = p - (float) i;
    // A tiny negative p, lifted by n, rounds to n itself: that is sample 0.
    if (i >= n)
        i -= n;
    return {i, fr};
}

// Circular float buffer read at fractional delays, by Catmull-Rom or straight-
// line interpolation. Sized and cleared in prepare; reading and writing never
// allocate.
class DelayLine
{
public:
    DelayLine() = default;
    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;
    DelayLine (DelayLine&&) = default;
    DelayLine& operator= (DelayLine&&) = default;

    void resize (int numSamples);
    // Plays in numSamples of storage that someone else owns and keeps alive
    // (several lines in one block, so that one gather reads them all).
    void resizeWithin (float* storage, int numSamples);
    void clear() noexcept;

    // Plays in owner's buffer instead of one of its own: a second line that
    // follows the owner for at most `maxRun` samples after each copyFrom (a
    // crossfade's old sound). Around each of its runs, beginRun and endRun swap
    // in and out the samples in which the two differ, so each sees its own.
    // Exact while this line reads no further back than size - maxRun - 3 samples
    // and runs before the owner writes the same stretch.
    void share (DelayLine& owner, int maxRun);
    bool shared() const noexcept { return ! stash.empty(); }
    void beginRun (int n) noexcept;
    void endRun() noexcept;

    // Takes another line's contents and position; both were sized alike, so
    // nothing is allocated. A line sharing other's buffer takes the position only.
    void copyFrom (const DelayLine& other) noexcept
    {
        if (samples != other.samples && other.length == length)
            std::copy (other.samples, other.samples + length, samples);
        writePos = other.writePos;
        runStart = writePos;
    }
    int size() const noexcept { return length; }
    const float* data() const noexcept { return samples; }
    float* data() noexcept { return samples; }

    // The sample about to be overwritten: the one written `size` samples ago.
    float oldest() const noexcept { return samples[writePos]; }

    // The write position after n writes, without writing.
    void advance (int n) noexcept { writePos = (int) (((long long) writePos + n) % (long long) length); }

    void write (float x) noexcept
    {
        samples[writePos] = x;
        if (++writePos >= length)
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
        const int n = length;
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
        return {i == 0 ? n - 1 : i - 1, i, i1, i1 + 1 >= n ? i1 + 1 - n : i1 + 1, pos - fl};
    }

    // Catmull-Rom through the four neighbours of a tap (of this line, or of one
    // with the same length and write position).
    float cubicAt (const Tap& t) const noexcept
    {
        const float* b = samples;
        const float ym1 = b[t.im1], y0 = b[t.i], y1 = b[t.i1], y2 = b[t.i2];
        const float f = t.f;
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return y0 + f * (c1 + f * (c2 + f * c3));
    }

    float readCubic (float d) const noexcept { return cubicAt (tapAt (d)); }

    // Straight-line interpolation d samples (0 .. size) behind index `from`.
    float readLinearFrom (int from, float d) const noexcept
    {
        const auto [i, fr] = behind (from, d, length);
        const int i2 = i + 1 >= length ? 0 : i + 1;
        return samples[i] + (samples[i2] - samples[i]) * fr;
    }

    // d samples behind the next write position, or behind the last sample written.
    float readLinear (float d) const noexcept { return readLinearFrom (writePos, d); }
    float readLinearBehindLast (float d) const noexcept
    {
        return readLinearFrom (writePos == 0 ? length - 1 : writePos - 1, d);
    }

    std::vector<float> buffer; // the samples of a line that owns them; empty when shared
    int writePos = 0;

private:
    float* samples = nullptr;
    int length = 0;

    // Of a shared line: the write position at the last copyFrom, the length of
    // the run under way, and the samples the owner holds where this line wrote
    // (between runs) or this line's own (during one).
    int runStart = 0, runLength = 0;
    std::vector<float> stash;
};

} // namespace tinmoor
