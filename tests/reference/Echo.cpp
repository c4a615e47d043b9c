/*
 * Stereo echo in which two delay lines are read at gliding, modulated fractional delays and each
 * repeat is filtered and saturated before it is written back along with the input. prepare has to
 * run first: it sizes the lines and marks the smoothed settings as unset. process then takes its
 * targets once per call, snaps to them the first time and glides towards them sample by sample
 * afterwards. The mode chooses a row of constants, a saturation curve and whether the feedback
 * stays on its side or crosses over.
 */
#include "Echo.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace velk::reference::tinmoor::echo
{
namespace
{
using Saturation = float (*) (float) noexcept;

// One row per mode, indexed by mode - 1 (TAPE, CLEAN, PING).
struct ModeRow
{
    float toneBaseHz;   // tone low-pass at tone 0
    float toneMultiple; // factor reached at tone 1
    float lowCutHz;
    float glideSeconds; // time constant of delay-time changes
    float modulationMs; // wow depth at wow 1
};

constexpr ModeRow kRows[3] = {
    {450.0f, 14.0f, 60.0f, 0.2f, 2.4f},
    {1500.0f, 13.0f, 20.0f, 0.05f, 0.6f},
    {900.0f, 12.0f, 80.0f, 0.12f, 1.2f},
};

// Shares its index with kRows, so both tables must keep the same mode order.
const Saturation kSaturation[3] = {&Engine::satTape, &Engine::satClean, &Engine::satAnalog};
} // namespace

// Dividing by the drive keeps the slope at 1 around zero, so quiet repeats pass unchanged while
// loud ones are held below 1 / 1.6 = 0.625.
float Engine::satTape (float v) noexcept { return std::tanh (1.6f * v) / 1.6f; }

float Engine::satAnalog (float v) noexcept { return std::tanh (1.15f * v) / 1.15f; }

// Linear up to 0.9, then a soft knee that never passes 1.
float Engine::satClean (float v) noexcept
{
    const float a = std::abs (v);
    if (a < 0.9f)
        return v;
    // The factors 0.1 and 10 cancel to slope 1 at 0.9, so the knee joins the straight part without
    // a corner; an input of 1.0 gives about 0.976.
    const float s = 0.9f + 0.1f * std::tanh (10.0f * (a - 0.9f));
    return v < 0.0f ? -s : s;
}

void Engine::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    // 2.7 s holds the longest time (2.5 s) plus modulation and the read offset.
    for (auto& line : lines)
        line.resize ((int) (2.7f * sampleRate) + 4);
    // Negative means "not set yet". Real delays and feedbacks are never below zero, so process can
    // recognise its first call.
    delaySamples = -1.0f;
    smoothFeedback = smoothMix = smoothWidth = -1.0f;
    smoothGate = 1.0f;
    std::fill (std::begin (toneState), std::end (toneState), 0.0f);
    std::fill (std::begin (lowCutState), std::end (lowCutState), 0.0f);
}

void Engine::process (float* left, float* right, int numSamples, const Params& params) noexcept
{
    if (lines[0].size() == 0) // not prepared
        return;

    const int k = std::min (std::max ((int) params.mode - 1, 0), 2);
    const ModeRow& row = kRows[k];
    const Saturation sat = kSaturation[k];
    const float sr = sampleRate;

    // Settings of this call; the first call after prepare starts at the targets.
    float t = params.timeMs;
    if (t < 5.0f)
        t = 5.0f;
    else
        t = std::min (t, 2500.0f);
    const float targetDelay = t * 0.001f * sr;
    if (delaySamples < 0.0f)
        delaySamples = targetDelay;

    const float targetFeedback = std::min (std::max (params.feedback, 0.0f), 1.1f);
    const float targetMix = std::min (std::max (params.mix, 0.0f), 1.0f);
    const float targetWidth = params.width;
    const float targetGate = params.active ? 1.0f : 0.0f;
    // Feedback stands in for the whole group here; its clamped target cannot be negative, so this
    // branch runs once after each prepare.
    if (smoothFeedback < 0.0f)
    {
        smoothFeedback = targetFeedback;
        smoothMix = targetMix;
        smoothWidth = targetWidth;
        smoothGate = targetGate;
        smoothActive = targetGate;
    }

    const float aTime = onePoleForTime (row.glideSeconds, sr);
    const float a20 = onePoleForTime (0.02f, sr);
    // Exponential in tone: the first row goes from 450 Hz at 0 through about 1684 Hz at 0.5 to
    // 6300 Hz at 1. The cap keeps the corner below half the sample rate.
    const float toneHz = std::min (0.45f * sr, row.toneBaseHz * std::pow (row.toneMultiple, params.tone));
    const float aTone = onePoleForHz (toneHz, sr);
    const float aLow = onePoleForHz (row.lowCutHz, sr);
    const float wowDepth = row.modulationMs * params.wow * 0.001f * sr; // samples
    const float flutterDepth = 0.1f * wowDepth;
    const float wowIncrement = 0.55f / sr;
    const float flutterIncrement = 6.3f / sr;
    const float sideDelay = 0.003f * sr; // the right side's fixed extra 3 ms
    const bool ping = params.mode == Mode::Ping;

    DelayLine& lineL = lines[0];
    DelayLine& lineR = lines[1];

    for (int j = 0; j < numSamples; ++j)
    {
        wowPhase += wowIncrement;
        if (wowPhase >= 1.0f)
            wowPhase -= 1.0f;
        flutterPhase += flutterIncrement;
        if (flutterPhase >= 1.0f)
            flutterPhase -= 1.0f;
        const float s1 = std::sin (kTwoPi * wowPhase);
        const float s2 = std::sin (kTwoPi * flutterPhase);

        // The delay glides instead of jumping, so a time change bends the pitch of the repeats
        // rather than clicking.
        delaySamples += (targetDelay - delaySamples) * aTime;
        smoothFeedback += (targetFeedback - smoothFeedback) * a20;
        smoothMix += (targetMix - smoothMix) * a20;
        smoothWidth += (targetWidth - smoothWidth) * a20;
        smoothGate += (targetGate - smoothGate) * a20;
        smoothActive += (targetGate - smoothActive) * a20;

        const float inL = left[j];
        const float inR = right[j];

        const float m = s1 * wowDepth + s2 * flutterDepth;
        // The right side takes the modulation at -0.4 of its depth (at width 1).
        const float rightMod = (1.0f - 1.4f * std::min (1.0f, smoothWidth)) * m;
        const float dL = delaySamples + m + 2.0f;
        // Outside ping, width 1 makes the right side 1.2 % plus 3 ms longer: 500 ms on the left
        // becomes 509 ms on the right.
        const float dR = ping ? delaySamples + rightMod + 2.0f
                              : delaySamples + (0.012f * delaySamples + sideDelay) * smoothWidth + rightMod + 2.0f;

        const float wetL = lineL.readCubic (dL);
        const float wetR = lineR.readCubic (dR);

        // Repeats: tone low-pass, then the mode's low-cut, then saturation.
        toneState[0] = toRest (toneState[0] + (wetL - toneState[0]) * aTone);
        lowCutState[0] = toRest (lowCutState[0] + (toneState[0] - lowCutState[0]) * aLow);
        // Subtracting the tracked lows makes the low-cut. Feedback may reach 1.1, and it is the
        // bounded saturation that stops the loop from growing without limit.
        const float fbL = sat (smoothFeedback * (toneState[0] - lowCutState[0]));
        toneState[1] = toRest (toneState[1] + (wetR - toneState[1]) * aTone);
        lowCutState[1] = toRest (lowCutState[1] + (toneState[1] - lowCutState[1]) * aLow);
        const float fbR = sat (smoothFeedback * (toneState[1] - lowCutState[1]));

        if (ping)
        {
            // Mono input enters on the left; every repeat crosses sides.
            lineL.write (0.5f * (inL + inR) * smoothGate + fbR);
            lineR.write (fbL);
        }
        else
        {
            // The gate shuts out new input only, so repeats already in the lines ring on after the
            // echo is switched off.
            lineL.write (inL * smoothGate + fbL);
            lineR.write (inR * smoothGate + fbR);
        }

        const float mid = 0.5f * (wetL + wetR);
        const float side = 0.5f * (wetL - wetR) * smoothWidth;
        // Dry stays at full level up to mix 0.5 and wet is full from there on: 0.25 gives dry 1
        // and wet 0.5, 0.75 gives dry 0.5 and wet 1. As smoothActive falls to 0, dry returns to 1.
        const float dryGain = 1.0f + (std::min (2.0f * (1.0f - smoothMix), 1.0f) - 1.0f) * smoothActive;
        const float wetGain = std::min (2.0f * smoothMix, 1.0f);
        left[j] = inL * dryGain + (mid + side) * wetGain;
        right[j] = inR * dryGain + (mid - side) * wetGain;
    }
}

} // namespace velk::reference::tinmoor::echo
