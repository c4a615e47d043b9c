#include "engine/Effects.h"

#include "engine/Choices.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace velk
{

tinmoor::echo::Settings echoSettings (const float* p, float timeMs) noexcept
{
    using tinmoor::echo::Mode;
    const EchoMode mode = echoModeOf (p[pid::dmode]);
    tinmoor::echo::Settings e;
    e.timeMs = timeMs;
    e.feedback = 0.95f * p[pid::dfb];
    e.tone = p[pid::dtone];
    e.wow = mode == EchoMode::tape ? 0.35f : 0.0f;
    e.width = 1.0f;
    e.mix = 0.5f * p[pid::dmix];
    e.active = p[pid::dmix] > 0.001f;
    switch (mode)
    {
        case EchoMode::clean:
            e.mode = Mode::Clean;
            break;
        case EchoMode::tape:
            e.mode = Mode::Tape;
            break;
        case EchoMode::ping:
        default:
            e.mode = Mode::Ping;
            break;
    }
    return e;
}

tinmoor::reverb::Settings reverbSettings (const float* p) noexcept
{
    tinmoor::reverb::Settings r;
    using tinmoor::reverb::Type;
    switch (reverbTypeOf (p[pid::rtype]))
    {
        case ReverbType::spring:
            r.type = Type::spring;
            break;
        case ReverbType::plate:
            r.type = Type::plate;
            break;
        case ReverbType::shimmer:
            r.type = Type::shimmer;
            break;
        case ReverbType::hall:
        default:
            r.type = Type::hall;
            break;
    }
    r.decay = p[pid::rdecay];
    r.preDelayMs = p[pid::rpre];
    r.tone = p[pid::rtone];
    r.modulation = 0.35f;
    r.lowCutHz = 110.0f;
    r.width = 1.2f;
    r.mix = 0.5f * p[pid::rmix];
    r.levelDb = 0.0f;
    r.freeze = false;
    r.enabled = p[pid::rmix] > 0.001f;
    return r;
}

namespace
{
// softClip evaluated in float overshoots 1 by an ulp just below |v| = 3, where
// the curve is flat; the output promises +-1. NaN passes (both compares fail).
inline float limit (float v) noexcept { return std::max (std::min (softClip (v), 1.0f), -1.0f); }
} // namespace

float masterStage (float* left, float* right, int numSamples, float fromGain, float gain) noexcept
{
    float peak = 0.0f;
    const float step = gain - fromGain;
    if (step == 0.0f)
    {
        for (int j = 0; j < numSamples; ++j)
        {
            left[j] = limit (left[j] * gain);
            right[j] = limit (right[j] * gain);
            peak = std::max (peak, std::max (std::abs (left[j]), std::abs (right[j])));
        }
        return peak;
    }
    for (int j = 0; j < numSamples; ++j)
    {
        // Exactly `gain` at the last sample.
        const float g = gain - step * ((float) (numSamples - 1 - j) / (float) numSamples);
        left[j] = limit (left[j] * g);
        right[j] = limit (right[j] * g);
        peak = std::max (peak, std::max (std::abs (left[j]), std::abs (right[j])));
    }
    return peak;
}

// ---------------------------------------------------------------- engine glue

void Engine::colourChunk (float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        grit.process (params[pid::crush], left[i], right[i]);
    static_assert (kChunk <= Ensemble::kMaxRun);
    ensemble.process (scratch->controls.ens, params[pid::ensrate], sampleRate, left, right, n);
}

float Engine::delayMs() const noexcept
{
    // A note value at the tempo, at most 2.4 s; FREE takes dtime.
    const EchoSync sync = echoSyncOf (params[pid::dsync]);
    if (sync != EchoSync::free)
        return std::min (60000.0f / bpm * beatsOf (sync), 2400.0f);
    return params[pid::dtime];
}

void Engine::runEffects (float* left, float* right, int numSamples) noexcept
{
    // The echo takes its settings even for an empty stretch (first-call snap).
    echo.process (left, right, numSamples, echoCall);

    // The reverb takes its settings only with samples to run (its first-call snap waits for them).
    if (numSamples > 0)
        reverb.run (left, right, numSamples, reverbCall);

    // Master: the gain reached at the stretch's last sample, then the soft limiter;
    // smoothing transitions, the gain moves there from where the last stretch ended.
    const float gain = smoothed.gain.value;
    const float from = smoothTransitions && lastGain == lastGain ? lastGain : gain;
    const float peak = masterStage (left, right, numSamples, from, gain);
    outputPeak = std::max (0.9f * outputPeak, peak);
    if (numSamples > 0)
        lastGain = gain;
}

} // namespace velk
