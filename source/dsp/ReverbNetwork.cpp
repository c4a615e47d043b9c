// The reverb's feedback delay network: its eight lines run side by side in SIMD
// lanes, this file compiled once per instruction set; the plain helpers only once.

#include "dsp/Reverb.h"
#include "dsp/ReverbStages.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

#ifndef TINMOOR_DSP_REVERB_NETWORK_HELPERS
#define TINMOOR_DSP_REVERB_NETWORK_HELPERS
namespace tinmoor::reverb
{
namespace
{
// A Schroeder allpass whose delay is the whole line, over a stretch of n samples
// no longer than the line: every read is of a sample written before the
// stretch, so the samples run side by side. zero[j] stays true while sample j
// wrote only zeros.
inline void allpassStretch (DelayLine& d, float* x, int n, float g, bool* zero) noexcept
{
    float* s = d.data();
    const int size = d.size();
    int p = d.writePos;
    for (int j = 0; j < n;)
    {
        const int span = std::min (n - j, size - p);
        for (int t = 0; t < span; ++t)
        {
            const float out = -g * x[j + t] + s[p + t];
            const float stored = toRest (x[j + t] + g * out);
            s[p + t] = stored;
            zero[j + t] = zero[j + t] && stored == 0.0f;
            x[j + t] = out;
        }
        j += span;
        p = p + span >= size ? 0 : p + span;
    }
    d.writePos = p;
}

// Soft knee at 1.5 that keeps a line sample below 2.
inline float limitLine (float u) noexcept
{
    const float a = std::abs (u);
    if (a < 1.5f)
        return u;
    const float s = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return u < 0.0f ? -s : s;
}

// In-place Walsh-Hadamard transform in natural (Sylvester) order.
void hadamard8 (float* v) noexcept
{
    for (int h = 1; h < 8; h *= 2)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j)
            {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}
} // namespace
} // namespace tinmoor::reverb
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/ReverbNetwork.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tinmoor::reverb::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// The eight lines side by side, with the values fixed for one run call.
struct Network
{
    using D = hn::CappedTag<float, Reverb::kLines>;
    using V = hn::Vec<D>;
    static constexpr int kLines = Reverb::kLines;

    Reverb& e;
    const Reverb::Call& c;
    bool shimmer;
    int size, longest, shimmerSize;
    float scale = 1.0f / std::sqrt (8.0f);
    alignas (32) float gain[kLines], baseDelay[kLines], modIncrement[kLines];
    float* line[kLines]; // each line's samples

    Network (Reverb& engine, const Reverb::Call& call, Type type) : e (engine), c (call)
    {
        const float sr = e.sampleRate;
        const float* lengths = Reverb::lineLengths (type);
        for (int k = 0; k < kLines; ++k)
        {
            gain[k] = c.lineGain[k];
            baseDelay[k] = lengths[k] * sr;
            modIncrement[k] = Reverb::kModHz[k] / sr;
            line[k] = e.lines[k].data();
        }
        shimmer = type == Type::shimmer;
        size = e.lines[0].size(); // every line has the same length and write position
        longest = e.longestNetworkBuffer();
        shimmerSize = e.shimmer.size();
    }

    // One sample: xL, xR from the diffusers (zero: they wrote only zeros), then
    // the lines, the wet output and, in SHIMMER, the shifter.
    HWY_INLINE void sample (float xL, float xR, bool zero, float* left, float* right) noexcept
    {
        const D d;
        const int width = (int) hn::Lanes (d);
        const V one = hn::Set (d, 1.0f), two = hn::Set (d, 2.0f), half = hn::Set (d, 0.5f);
        const V freeze = hn::Set (d, e.freeze.value);
        const V writePos = hn::Set (d, (float) e.lines[0].writePos);

        // All taps are read before any line is written this sample.
        alignas (32) float tap[kLines], v[kLines], floorPos[kLines], y[4][kLines];
        for (int k0 = 0; k0 < kLines; k0 += width)
        {
            V phase = hn::LoadU (d, e.modPhase + k0) + hn::Load (d, modIncrement + k0);
            phase = hn::IfThenElse (one <= phase, phase - one, phase);
            hn::StoreU (phase, d, e.modPhase + k0);
            const V swing = tinmoor::HWY_NAMESPACE::sinOf (d, hn::Set (d, kTwoPi) * phase);

            // Catmull-Rom read delay samples behind the write position.
            V delay = hn::Load (d, baseDelay + k0) + hn::Set (d, c.modDepth) * swing + two;
            delay = hn::IfThenElse (hn::Set (d, (float) (size - 4)) < delay, hn::Set (d, (float) (size - 4)), delay);
            delay = hn::IfThenElse (delay < one, one, delay);
            const V pos = writePos - delay;
            const V fl = hn::Floor (pos);
            const V f = pos - fl;
            hn::Store (fl, d, floorPos + k0);
            for (int k = k0; k < k0 + width; ++k)
            {
                int j = (int) floorPos[k];
                if (j < 0)
                    j += size;
                const float* b = line[k];
                if (j >= 1 && j < size - 2) // the four neighbours lie in one run of the buffer
                {
                    y[0][k] = b[j - 1];
                    y[1][k] = b[j];
                    y[2][k] = b[j + 1];
                    y[3][k] = b[j + 2];
                    continue;
                }
                const int jm1 = j == 0 ? size - 1 : j - 1;
                const int j1 = j + 1 >= size ? j + 1 - size : j + 1;
                const int j2 = j1 + 1 >= size ? j1 + 1 - size : j1 + 1;
                y[0][k] = b[jm1];
                y[1][k] = b[j];
                y[2][k] = b[j1];
                y[3][k] = b[j2];
            }
            const V ym1 = hn::Load (d, y[0] + k0), y0 = hn::Load (d, y[1] + k0), y1 = hn::Load (d, y[2] + k0),
                    y2 = hn::Load (d, y[3] + k0);
            const V c1 = half * (y1 - ym1);
            const V c2 = ym1 - hn::Set (d, 2.5f) * y0 + two * y1 - half * y2;
            const V c3 = half * (y2 - ym1) + hn::Set (d, 1.5f) * (y0 - y1);
            const V t = y0 + f * (c1 + f * (c2 + f * c3));
            hn::Store (t, d, tap + k0);

            // Damping, and the loss per pass; freeze bypasses both.
            V damp = hn::LoadU (d, e.damping + k0);
            damp = damp + (t - damp) * hn::Set (d, c.aDamp);
            damp = hn::IfThenZeroElse (hn::Abs (damp) < hn::Set (d, kRestFloor), damp);
            hn::StoreU (damp, d, e.damping + k0);
            const V g = hn::Load (d, gain + k0);
            hn::Store ((damp + (t - damp) * freeze) * (g + (one - g) * freeze), d, v + k0);
        }

        hadamard8 (v);
        const float eL = 0.5f * xL, eR = 0.5f * xR;
        const float inject[kLines] = {eL, eR, -eL, -eR, eL, eR, -eL, -eR};
        // Every line has one length and write position: one step moves all.
        const int at = e.lines[0].writePos;
        for (int k = 0; k < kLines; ++k)
        {
            const float u = limitLine (v[k] * scale + inject[k]);
            line[k][at] = u;
            zero = zero && u == 0.0f;
        }
        const int next = at + 1 >= size ? 0 : at + 1;
        for (auto& l : e.lines)
            l.writePos = next;
        e.networkZeroRun = zero ? std::min (e.networkZeroRun + 1, longest) : 0;

        const float wetL = 0.42f * (tap[0] - tap[2] + tap[4] - tap[6]);
        const float wetR = 0.42f * (tap[1] - tap[3] + tap[5] - tap[7]);
        if (shimmer)
        {
            const float mono = 0.5f * (wetL + wetR);
            e.shift (mono, c.a250);
            e.shimmerZeroRun = mono == 0.0f ? std::min (e.shimmerZeroRun + 1, shimmerSize) : 0;
        }

        e.outputSample (c, wetL, wetR, *left, right);
    }
};

void runNetwork (Reverb& e, const Reverb::Call& c, const Settings& params, float* left, float* right, int numSamples)
{
    Network network (e, c, params.type);
    const bool shimmer = params.type == Type::shimmer;
    const float diffusion = params.type == Type::plate ? 0.68f : 0.55f;

    // The input stage and the diffusers run a stretch at a time: no longer than
    // the shortest diffuser, whose reads then all precede the stretch. SHIMMER's
    // return enters the diffusers sample by sample.
    int shortest = e.diffusers[0][0].size();
    for (const auto& side : e.diffusers)
        for (const auto& diffuser : side)
            shortest = std::min (shortest, diffuser.size());
    const int stretch = shimmer ? 1 : std::min (shortest, Reverb::kStretch);

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        float xs[2][Reverb::kStretch];
        bool zeros[Reverb::kStretch];
        for (int j = 0; j < n; ++j)
        {
            const int i = start + j;
            e.inputSample (c, left[i], right != nullptr ? right[i] : left[i], xs[0][j], xs[1][j]);
            if (shimmer)
            {
                const float back = (1.0f - e.freeze.value) * e.shimmerReturn;
                xs[0][j] += back;
                xs[1][j] += back;
            }
            zeros[j] = true;
        }
        for (int side = 0; side < 2; ++side)
            for (auto& diffuser : e.diffusers[side])
                allpassStretch (diffuser, xs[side], n, diffusion, zeros);

        for (int j = 0; j < n; ++j)
            network.sample (xs[0][j], xs[1][j], zeros[j], left + start + j,
                            right != nullptr ? right + start + j : nullptr);
    }
}

} // namespace tinmoor::reverb::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tinmoor::reverb
{
HWY_EXPORT (runNetwork);

void Reverb::runNetwork (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (runNetwork) (*this, c, params, left, right, numSamples);
}
} // namespace tinmoor::reverb
#endif
