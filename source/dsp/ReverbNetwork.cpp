// The reverb's feedback delay network: its eight lines run side by side in SIMD
// lanes, this file compiled once per instruction set; the plain helpers only once.

#include "dsp/Reverb.h"
#include "dsp/ReverbStages.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#ifndef TINMOOR_DSP_REVERB_NETWORK_HELPERS
#define TINMOOR_DSP_REVERB_NETWORK_HELPERS
namespace tinmoor::reverb
{
namespace
{
// Soft knee at 1.5 that keeps a line sample below 2.
inline float limitLine (float u) noexcept
{
    const float a = std::abs (u);
    if (a < 1.5f)
        return u;
    const float s = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return u < 0.0f ? -s : s;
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

// A Schroeder allpass whose delay is the whole line, over a stretch of n samples
// no longer than the line: every read is of a sample written before the
// stretch, so the samples run side by side, a vector at a time. Raises loud to
// the last sample of the stretch that stored anything but zero.
HWY_INLINE void allpassStretch (DelayLine& line, float* x, int n, float g, int& loud) noexcept
{
    const hn::ScalableTag<float> d;
    const int width = (int) hn::Lanes (d);
    const auto gain = hn::Set (d, g), minusGain = hn::Set (d, -g), restFloor = hn::Set (d, kRestFloor);
    float* s = line.data();
    const int size = line.size();
    int p = line.writePos;
    for (int j = 0; j < n;)
    {
        const int span = std::min (n - j, size - p);
        int t = 0;
        for (; t + width <= span; t += width)
        {
            const auto in = hn::LoadU (d, x + j + t);
            const auto out = minusGain * in + hn::LoadU (d, s + p + t);
            auto stored = in + gain * out;
            stored = hn::IfThenZeroElse (hn::Abs (stored) < restFloor, stored);
            hn::StoreU (stored, d, s + p + t);
            hn::StoreU (out, d, x + j + t);
            const auto quiet = stored == hn::Zero (d);
            if (! hn::AllTrue (d, quiet))
            {
                uint8_t bits[8] = {};
                hn::StoreMaskBits (d, hn::Not (quiet), bits);
                int last = width - 1;
                while ((bits[last / 8] & (1 << (last % 8))) == 0)
                    --last;
                loud = std::max (loud, j + t + last);
            }
        }
        for (; t < span; ++t)
        {
            const float out = -g * x[j + t] + s[p + t];
            const float stored = toRest (x[j + t] + g * out);
            s[p + t] = stored;
            x[j + t] = out;
            if (stored != 0.0f)
                loud = std::max (loud, j + t);
        }
        j += span;
        p = p + span >= size ? 0 : p + span;
    }
    line.writePos = p;
}

// The eight lines side by side, with the values fixed for one run call.
struct Network
{
    using D = hn::CappedTag<float, Reverb::kLines>;
    using V = hn::Vec<D>;
    using DI = hn::RebindToSigned<D>;
    using VI = hn::Vec<DI>;
    static constexpr int kLines = Reverb::kLines;

    Reverb& e;
    const Reverb::Call& c;
    bool shimmer;
    int ring, longest, shimmerSize;
    float scale = 1.0f / std::sqrt (8.0f);
    static constexpr float kInjectSign alignas (32)[kLines] = {1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
    static constexpr float kUpper2 alignas (32)[kLines] = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    static constexpr float kUpper4 alignas (32)[kLines] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float* line[kLines]; // each line's samples
    const float* base;   // the first line's; the others follow it end to end
    // Per line: where it starts after base, its length, its next write position.
    alignas (32) int32_t lineStart[kLines], lineSize[kLines], writePos[kLines];

    Network (Reverb& engine, const Reverb::Call& call, Type type) : e (engine), c (call)
    {
        shimmer = type == Type::shimmer;
        ring = e.ring.length;
        base = e.lines[0].data();
        int at = 0;
        for (int k = 0; k < kLines; ++k)
        {
            line[k] = e.lines[k].data();
            lineStart[k] = at;
            lineSize[k] = e.lines[k].size();
            writePos[k] = e.lines[k].writePos;
            assert (line[k] == base + at);
            at += lineSize[k];
        }
        longest = e.longestNetworkBuffer();
        shimmerSize = e.shimmer.size();
    }

    ~Network()
    {
        for (int k = 0; k < kLines; ++k)
            e.lines[k].writePos = writePos[k];
    }

    // The Hadamard mix of the lines' outputs v, the input injected (eL, eR), the
    // soft limit, written at every line's write position, which then moves on.
    // True if every line wrote zero.
    // Each butterfly stage within a vector pairs lanes by a shuffle: the same
    // sums and differences as the one-value transform, in the same order.
    // (A template, and the shuffles found by argument, so that a target compiles
    // only the stages its width has.)
    template <class DV> HWY_INLINE bool mixInto (DV d, const float* v, float xL, float xR) noexcept
    {
        using VV = hn::Vec<DV>;
        constexpr int kW = (int) hn::MaxLanes (DV());
        constexpr int kVectors = kLines / kW;
        VV x[(std::size_t) kVectors];
        for (int q = 0; q < kVectors; ++q)
            x[q] = hn::Load (d, v + q * kW);
        if constexpr (kW >= 2)
        {
            for (auto& y : x)
                y = hn::OddEven (Shuffle2301 (y) - y, y + Shuffle2301 (y));
        }
        if constexpr (kW >= 4)
        {
            const auto upper = hn::Load (d, kUpper2) > hn::Zero (d);
            for (auto& y : x)
                y = hn::IfThenElse (upper, Shuffle1032 (y) - y, y + Shuffle1032 (y));
        }
        if constexpr (kW >= 8)
        {
            const auto upper = hn::Load (d, kUpper4) > hn::Zero (d);
            for (auto& y : x)
                y = hn::IfThenElse (upper, SwapAdjacentBlocks (y) - y, y + SwapAdjacentBlocks (y));
        }
        for (int h = kW; h < kLines; h *= 2)
            for (int q0 = 0; q0 < kVectors; q0 += 2 * (h / kW))
                for (int q = q0; q < q0 + h / kW; ++q)
                {
                    const VV a = x[q], b = x[q + h / kW];
                    x[q] = a + b;
                    x[q + h / kW] = a - b;
                }

        // Into the lines: eL, eR, -eL, -eR, eL, eR, -eL, -eR.
        const float eL = 0.5f * xL, eR = 0.5f * xR;
        VV lr;
        if constexpr (kW >= 2)
            lr = hn::OddEven (hn::Set (d, eR), hn::Set (d, eL));
        alignas (32) float u[kLines];
        bool zero = true, within = true;
        for (int q = 0; q < kVectors; ++q)
        {
            if constexpr (kW == 1)
                lr = hn::Set (d, q % 2 == 0 ? eL : eR);
            const VV y = x[q] * hn::Set (d, scale) + lr * hn::Load (d, kInjectSign + q * kW);
            within = within && hn::AllTrue (d, hn::Abs (y) < hn::Set (d, 1.5f));
            zero = zero && hn::AllTrue (d, y == hn::Zero (d));
            hn::Store (y, d, u + q * kW);
        }
        if (! within)
            for (float& y : u)
                y = limitLine (y);
        for (int k = 0; k < kLines; ++k)
        {
            line[k][writePos[k]] = u[k];
            writePos[k] = writePos[k] + 1 >= lineSize[k] ? 0 : writePos[k] + 1;
        }
        return zero;
    }

    // A stretch of n samples (at most the call's stretchLimit): xL, xR from the diffusers,
    // which stored only zeros after sample `loud` (so a run of silent samples
    // ends the stretch as it would counted sample by sample). First every tap of
    // the stretch is read (each reads only samples written before the stretch,
    // so the reads need not wait for the writes), then the lines are written,
    // the wet output made and, in SHIMMER, the shifter fed, sample by sample.
    HWY_INLINE void stretch (int n, const float* xL, const float* xR, int loud, float* left, float* right) noexcept
    {
        const D d;
        const DI di;
        const int width = (int) hn::Lanes (d);
        const V one = hn::Set (d, 1.0f), two = hn::Set (d, 2.0f), half = hn::Set (d, 0.5f);
        const VI zeroI = hn::Zero (di), oneI = hn::Set (di, 1);
        const int start = e.ring.pos;

        // The modulators first, on their own: their sines overlap in time.
        alignas (32) float swings[Reverb::kStretch][kLines];
        for (int j = 0; j < n; ++j)
            for (int k0 = 0; k0 < kLines; k0 += width)
            {
                V phase = hn::LoadU (d, e.modPhase + k0) + hn::LoadU (d, c.modIncrement + k0);
                phase = hn::IfThenElse (one <= phase, phase - one, phase);
                hn::StoreU (phase, d, e.modPhase + k0);
                hn::Store (tinmoor::HWY_NAMESPACE::sinOf (d, hn::Set (d, kTwoPi) * phase), d, swings[j] + k0);
            }

        alignas (32) float tap[Reverb::kStretch][kLines];
        for (int j = 0; j < n; ++j)
        {
            // Positions are reckoned on the ring (see ReckoningRing), then
            // found in each line by their age.
            const int at = start + j >= ring ? start + j - ring : start + j;
            const V ringPos = hn::Set (d, (float) at);
            for (int k0 = 0; k0 < kLines; k0 += width)
            {
                const V swing = hn::Load (d, swings[j] + k0);

                // Catmull-Rom read delay samples behind the write position.
                V delay = hn::LoadU (d, c.baseDelay + k0) + hn::Set (d, c.modDepth) * swing + two;
                delay =
                    hn::IfThenElse (hn::Set (d, (float) (ring - 4)) < delay, hn::Set (d, (float) (ring - 4)), delay);
                delay = hn::IfThenElse (delay < one, one, delay);
                const V pos = ringPos - delay;
                const V fl = hn::Floor (pos);
                const V f = pos - fl;
                // The four neighbours of each line's tap, a gather each: the lines
                // lie end to end.
                const VI sizeI = hn::Load (di, lineSize + k0);
                VI written = hn::Load (di, writePos + k0) + hn::Set (di, j);
                written = hn::IfThenElse (written < sizeI, written, written - sizeI);
                // The sample `age` writes ago: at most the ring's length less 3,
                // which each line holds.
                const VI age = hn::Set (di, at) - hn::ConvertTo (di, fl);
                VI i = written - age;
                i = hn::IfThenElse (i < zeroI, i + sizeI, i);
                const VI im1 = hn::IfThenElse (i == zeroI, sizeI - oneI, i - oneI);
                VI i1 = i + oneI;
                i1 = hn::IfThenElse (i1 == sizeI, zeroI, i1);
                VI i2 = i1 + oneI;
                i2 = hn::IfThenElse (i2 == sizeI, zeroI, i2);
                const VI from = hn::Load (di, lineStart + k0);
                const V ym1 = hn::GatherIndex (d, base, from + im1), y0 = hn::GatherIndex (d, base, from + i),
                        y1 = hn::GatherIndex (d, base, from + i1), y2 = hn::GatherIndex (d, base, from + i2);
                const V c1 = half * (y1 - ym1);
                const V c2 = ym1 - hn::Set (d, 2.5f) * y0 + two * y1 - half * y2;
                const V c3 = half * (y2 - ym1) + hn::Set (d, 1.5f) * (y0 - y1);
                hn::Store (y0 + f * (c1 + f * (c2 + f * c3)), d, tap[j] + k0);
            }
        }

        // The freeze as each sample sees it: before its step.
        float frozen[Reverb::kStretch + 1];
        frozen[0] = e.freeze.value;
        e.freeze.run (c.targetFreeze, c.a20, frozen + 1, n);

        float wet[2][Reverb::kStretch];
        for (int j = 0; j < n; ++j)
        {
            const V freeze = hn::Set (d, frozen[j]);
            alignas (32) float v[kLines];
            for (int k0 = 0; k0 < kLines; k0 += width)
            {
                // Damping, and the loss per pass; freeze bypasses both.
                const V t = hn::Load (d, tap[j] + k0);
                V damp = hn::LoadU (d, e.damping + k0);
                damp = damp + (t - damp) * hn::Set (d, c.aDamp);
                damp = hn::IfThenZeroElse (hn::Abs (damp) < hn::Set (d, kRestFloor), damp);
                hn::StoreU (damp, d, e.damping + k0);
                const V g = hn::LoadU (d, c.lineGain + k0);
                hn::Store ((damp + (t - damp) * freeze) * (g + (one - g) * freeze), d, v + k0);
            }

            const bool silent = mixInto (d, v, xL[j], xR[j]) && j > loud;
            e.networkZeroRun = silent ? std::min (e.networkZeroRun + 1, longest) : 0;

            const float* t = tap[j];
            const float wetL = wet[0][j] = 0.42f * (t[0] - t[2] + t[4] - t[6]);
            const float wetR = wet[1][j] = 0.42f * (t[1] - t[3] + t[5] - t[7]);
            if (shimmer)
            {
                const float mono = 0.5f * (wetL + wetR);
                e.shift (mono, c.a250);
                e.shimmerZeroRun = mono == 0.0f ? std::min (e.shimmerZeroRun + 1, shimmerSize) : 0;
            }
        }
        e.outputStretch (c, wet[0], wet[1], left, right, n);
        e.ring.advance (n);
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
        int loud = -1; // the last sample the diffusers stored anything but zero
        float gains[Reverb::kStretch], delays[Reverb::kStretch];
        e.input.run (c.targetInput, c.a20, gains, n);
        e.preDelayTime.run (c.targetPreDelay, c.a100, delays, n);
        for (int j = 0; j < n; ++j)
        {
            const int i = start + j;
            e.inputSampleAt (c, gains[j], delays[j], left[i], right != nullptr ? right[i] : left[i], xs[0][j],
                             xs[1][j]);
            if (shimmer)
            {
                const float back = (1.0f - e.freeze.value) * e.shimmerReturn;
                xs[0][j] += back;
                xs[1][j] += back;
            }
        }
        for (int side = 0; side < 2; ++side)
            for (auto& diffuser : e.diffusers[side])
                allpassStretch (diffuser, xs[side], n, diffusion, loud);

        for (int j = 0; j < n; j += c.stretchLimit)
            network.stretch (std::min (n - j, c.stretchLimit), xs[0] + j, xs[1] + j, loud - j, left + start + j,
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
