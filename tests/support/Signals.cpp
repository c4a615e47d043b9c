/*
 * Measures and synthesises test signals, and runs an engine directly, with no plug-in around it.
 * Most measurements work on a window of samples from `from` up to but not including `to`, which is
 * cut to the signal's length first. The decibel and click measures build on the rms one, and the
 * click measure also on the high-pass filter. The fixture prepares its engine once; after that
 * each render continues from the engine's current state and appends to the left and right signals.
 */
#include "tests/support/Signals.h"

#include "engine/FlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velk::test
{
namespace
{
// Limits `to` first and then `from` by it, so that from <= to <= size holds afterwards and to -
// from cannot wrap. With 100 samples, a window of 150 to 200 becomes the empty one at 100.
void clampRange (const std::vector<float>& x, size_t& from, size_t& to)
{
    to = std::min (to, x.size());
    from = std::min (from, to);
}
} // namespace

float peak (const std::vector<float>& x, size_t from, size_t to)
{
    clampRange (x, from, to);
    float p = 0.0f;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

float rms (const std::vector<float>& x, size_t from, size_t to)
{
    clampRange (x, from, to);
    if (to == from)
        return 0.0f;
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return (float) std::sqrt (s / (double) (to - from));
}

float rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    // The lower limit keeps the logarithm finite: silence or an empty window reads -240 dB.
    return 20.0f * std::log10 (std::max (rms (x, from, to), 1.0e-12f));
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

std::vector<float> sine (size_t n, double hz, float level, float sampleRate)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = level * (float) std::sin (2.0 * M_PI * hz * (double) i / sampleRate);
    return x;
}

// Averages the period between the first and last upward zero crossing, so it suits signals that
// rise through zero once per cycle. Fewer than two crossings give 0.
float estimatePitchHz (const std::vector<float>& x, float sampleRate, size_t from, size_t to)
{
    clampRange (x, from, to);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Straight-line interpolation places the crossing between the samples: from -0.25 to
            // 0.75 it lies 0.25 of a sample after i - 1.
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    if (crossings < 2)
        return 0.0f;
    // N crossings enclose N - 1 periods: 11 crossings spread over 1000 samples at 48 kHz give 480
    // Hz.
    return (float) (sampleRate * (crossings - 1) / (last - first));
}

// Correlates the window with one frequency under a Hann window, which keeps strong components
// elsewhere from leaking in. Doubling and dividing by the window's sum makes a steady sine read
// close to its peak amplitude. One sample is refused because the window divides by n - 1.
float magnitudeAtHz (const std::vector<float>& x, float sampleRate, float hz, size_t from, size_t to)
{
    clampRange (x, from, to);
    const size_t n = to - from;
    if (n < 2)
        return 0.0f;
    double re = 0.0, im = 0.0, wsum = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t i = 0; i < n; ++i)
    {
        const double win = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (n - 1));
        re += win * x[from + i] * std::cos (w * (double) i);
        im -= win * x[from + i] * std::sin (w * (double) i);
        wsum += win;
    }
    return (float) (2.0 * std::sqrt (re * re + im * im) / wsum);
}

// The response is summed without window or scaling, so the result is the linear gain at hz: a lone
// sample of 1 gives 1 at every frequency.
float transferAtHz (const std::vector<float>& ir, float sampleRate, float hz, size_t from, size_t to)
{
    clampRange (ir, from, to);
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t i = from; i < to; ++i)
    {
        re += ir[i] * std::cos (w * (double) (i - from));
        im -= ir[i] * std::sin (w * (double) (i - from));
    }
    return (float) std::sqrt (re * re + im * im);
}

// Sums the squared response backwards to get a smooth decay curve, fits a line between fromDb and
// toDb, and extends its slope to 60 dB. Both levels are relative to the energy at `from`, and
// fromDb must be the higher.
float rt60Seconds (const std::vector<float>& ir, float sampleRate, size_t from, float fromDb, float toDb)
{
    size_t to = ir.size();
    clampRange (ir, from, to);
    // One element more than the window holds, left at zero, so the backward sum has something to
    // start from.
    std::vector<double> energy (to - from + 1, 0.0); // energy remaining from each sample on
    for (size_t i = to; i > from; --i)
        energy[i - 1 - from] = energy[i - from] + (double) ir[i - 1] * ir[i - 1];
    if (energy.empty() || energy[0] <= 0.0)
        return 0.0f;

    // Least-squares line through the curve (in dB) between the two levels.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    size_t count = 0;
    bool reached = false;
    for (size_t i = 0; i + 1 < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10 (std::max (energy[i] / energy[0], 1.0e-30));
        // The curve never rises, so the fit can stop at the first value under toDb. A response
        // that ends before getting there gives 0, not an extrapolated guess.
        if (db < toDb)
        {
            reached = true;
            break;
        }
        if (db <= fromDb)
        {
            const double t = (double) i / sampleRate;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
            ++count;
        }
    }
    if (! reached || count < 2)
        return 0.0f;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    // A slope of -30 dB per second gives 2 seconds.
    return slope < 0.0 ? (float) (-60.0 / slope) : 0.0f;
}

std::vector<float> highPass (const std::vector<float>& x, float sampleRate, float hz)
{
    // Butterworth poles of the fourth order: Q = 1 / (2 cos (pi/8)) and 1 / (2 cos (3 pi/8)).
    const double k = std::tan (M_PI * hz / sampleRate);
    std::vector<double> y (x.begin(), x.end());
    for (const double q : {0.54119610014619690, 1.3065629648763766})
    {
        // Each pass is one second-order section run over the whole signal, with its state starting
        // at zero; the second filters the output of the first.
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
        const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        double z1 = 0.0, z2 = 0.0;
        for (double& v : y)
        {
            const double out = b0 * v + z1;
            z1 = b1 * v - a1 * out + z2;
            z2 = b2 * v - a2 * out;
            v = out;
        }
    }
    return std::vector<float> (y.begin(), y.end());
}

// Compares the level above 6 kHz in the 5 ms around the given moment with the louder of two 10 ms
// stretches before and after it. Gaps separate the three windows, so the click does not raise its
// own reference.
float clickDb (const std::vector<float>& x, float sampleRate, double seconds)
{
    // Times before the start become 0, as a negative value has no valid size_t form.
    auto at = [sampleRate] (double t) { return (size_t) std::llround (std::max (0.0, t * sampleRate)); };
    const auto high = highPass (x, sampleRate, 6000.0f);
    const float change = rms (high, at (seconds - 0.001), at (seconds + 0.004));
    const float before = rms (high, at (seconds - 0.012), at (seconds - 0.002));
    const float after = rms (high, at (seconds + 0.006), at (seconds + 0.016));
    // A reference 60 dB under the full-band level stops a nearly empty high band from making a
    // tiny change look large.
    const float floor = 0.001f * rms (x, at (seconds - 0.1), at (seconds + 0.1));
    return 20.0f * std::log10 (std::max (change / std::max ({before, after, floor, 1.0e-7f}), 1.0e-12f));
}

// Exact only when y begins where the blocker's state was zero, since s starts there.
std::vector<float> undoDcBlocker (const std::vector<float>& y, float sampleRate)
{
    // y = x - s with s += (x - s) a, so x = y / (1 - a) + s_prev.
    const double a = 1.0 - std::exp (-2.0 * M_PI * 5.0 / sampleRate);
    std::vector<float> x (y.size());
    double s = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        // Needs s from before this sample's update, so the order of these two lines matters.
        const double xi = y[i] / (1.0 - a) + s;
        s += (xi - s) * a;
        x[i] = (float) xi;
    }
    return x;
}

// Values are written in the machine's byte order, which must be little-endian to match the format.
// When given, right must be at least as long as left.
void writeWav (const std::string& path, const std::vector<float>& left, const std::vector<float>* right,
               float sampleRate)
{
    const uint16_t channels = right != nullptr ? 2 : 1;
    const uint32_t frames = (uint32_t) left.size();
    const uint32_t dataBytes = frames * channels * 4;
    std::ofstream f (path, std::ios::binary);
    auto u32 = [&f] (uint32_t v) { f.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&f] (uint16_t v) { f.write (reinterpret_cast<const char*> (&v), 2); };
    f.write ("RIFF", 4);
    // The size after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data header,
    // then the samples.
    u32 (36 + dataBytes);
    f.write ("WAVEfmt ", 8);
    u32 (16);
    u16 (3); // IEEE float
    u16 (channels);
    u32 ((uint32_t) sampleRate);
    u32 ((uint32_t) sampleRate * channels * 4);
    u16 ((uint16_t) (channels * 4));
    u16 (32);
    f.write ("data", 4);
    u32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
    {
        f.write (reinterpret_cast<const char*> (&left[i]), 4);
        if (right != nullptr)
            f.write (reinterpret_cast<const char*> (&(*right)[i]), 4);
    }
}

EngineFixture::EngineFixture (double rate, int blockSize)
    : engine (std::make_unique<Engine>()), sampleRate (rate), block (blockSize)
{
    engine->prepare (rate, blockSize);
}

// Writes the plain value straight into the engine's array, without a range check; an unknown id
// throws.
void EngineFixture::set (const char* id, float value)
{
    const int i = findParam (id);
    if (i < 0)
        throw std::invalid_argument (std::string ("unknown parameter ") + id);
    engine->params[i] = value;
}

float EngineFixture::get (const char* id) const
{
    const int i = findParam (id);
    if (i < 0)
        throw std::invalid_argument (std::string ("unknown parameter ") + id);
    return engine->params[i];
}

void EngineFixture::render (int n)
{
    ScopedFlushDenormals ftz;
    const size_t start = left.size();
    left.resize (start + (size_t) n);
    right.resize (start + (size_t) n);
    // Splits the request into calls no longer than the prepared block: 1200 samples at 512 run as
    // 512, 512 and 176.
    for (int done = 0; done < n;)
    {
        const int count = std::min (block, n - done);
        engine->process (left.data() + start + done, right.data() + start + done, count);
        done += count;
    }
}

} // namespace velk::test
