#pragma once

// The reverb's per-sample input and output stages, shared by the network's
// per-instruction-set loop (ReverbNetwork.cpp) and the spring's path
// (Reverb.cpp): defined here so each loop inlines them.

#include "dsp/Reverb.h"

#include <algorithm>

namespace tinmoor::reverb
{

// Input gain, pre-delay and a two-stage low-cut, shared by both models.
inline void Reverb::inputSample (const Call& c, float inL, float inR, float& outL, float& outR) noexcept
{
    const float gain = input.step (c.targetInput, c.a20);
    const float delay = preDelayTime.step (c.targetPreDelay, c.a100);
    inputSampleAt (c, gain, delay, inL, inR, outL, outR);
}

// The same with the input gain and the pre-delay already stepped.
inline void Reverb::inputSampleAt (const Call& c, float gain, float delay, float inL, float inR, float& outL,
                                   float& outR) noexcept
{

    // Written before the read, so a pre-delay of 1 sample passes the input straight through.
    const float writeL = inL * gain, writeR = inR * gain;
    preDelay[0].write (writeL);
    preDelay[1].write (writeR);
    inputZeroRun = writeL == 0.0f && writeR == 0.0f ? std::min (inputZeroRun + 1, preDelay[0].size()) : 0;
    // Both pre-delay lines have one length and one write position: one tap serves both.
    const DelayLine::Tap tap = preDelay[0].tapAt (delay);
    const float y[2] = {preDelay[0].cubicAt (tap), preDelay[1].cubicAt (tap)};

    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float y1 = y[ch] - lowCut[ch].stepToRest (y[ch], c.aLowCut);
        out[ch] = y1 - lowCut[2 + ch].stepToRest (y1, c.aLowCut);
    }
    outL = out[0];
    outR = out[1];
}

inline void Reverb::outputSample (const Call& c, float wetL, float wetR, float& left, float* right) noexcept
{
    freeze.step (c.targetFreeze, c.a20);
    const float lv = level.step (c.targetLevel, c.a20);
    const float mx = mix.step (c.targetMix, c.a20);
    const float wd = width.step (c.targetWidth, c.a20);
    const float ac = active.step (c.targetActive, c.a20);
    mixOutput (wetL, wetR, lv, mx, wd, ac, left, right);
}

// The output stage over n samples (at most kStretch), the freeze already stepped.
inline void Reverb::outputStretch (const Call& c, const float* wetL, const float* wetR, float* left, float* right,
                                   int n) noexcept
{
    float lv[kStretch], mx[kStretch], wd[kStretch], ac[kStretch];
    level.run (c.targetLevel, c.a20, lv, n);
    mix.run (c.targetMix, c.a20, mx, n);
    width.run (c.targetWidth, c.a20, wd, n);
    active.run (c.targetActive, c.a20, ac, n);
    if (right != nullptr)
        for (int j = 0; j < n; ++j)
            mixOutput (wetL[j], wetR[j], lv[j], mx[j], wd[j], ac[j], left[j], right + j);
    else
        for (int j = 0; j < n; ++j)
            mixOutput (wetL[j], wetR[j], lv[j], mx[j], wd[j], ac[j], left[j], nullptr);
}

inline void Reverb::mixOutput (float wetL, float wetR, float lv, float mx, float wd, float ac, float& left,
                               float* right) noexcept
{
    const float mono = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * wd;
    const float dryGain = 1.0f + (std::min (2.0f * (1.0f - mx), 1.0f) - 1.0f) * ac;
    const float wetGain = std::min (2.0f * mx, 1.0f);
    left = (left * dryGain + (mono + side) * wetGain) * lv;
    if (right != nullptr)
        *right = (*right * dryGain + (mono - side) * wetGain) * lv;
}

} // namespace tinmoor::reverb
