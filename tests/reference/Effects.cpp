#include "Effects.h"

#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace velk::reference
{

void grit (float crush, float& counter, float (&held)[2], float& left, float& right) noexcept
{
    if (crush <= 0.001f)
        return;

    const float hold = 1.0f + 14.0f * crush * crush; // samples
    counter += 1.0f;
    if (counter >= hold)
    {
        counter -= hold; // the fraction carries, so whole hold lengths alternate around `hold`
        const float q = std::exp2 (15.0f - 11.0f * crush);
        held[0] = roundHalfAway (left * q) / q;
        held[1] = roundHalfAway (right * q) / q;
    }
    left = held[0];
    right = held[1];
}

namespace
{
// Linear read d samples behind the write index.
inline float readBehind (const std::vector<float>& buffer, int write, float d) noexcept
{
    const int n = (int) buffer.size();
    float p = (float) write - d;
    while (p < 0.0f)
        p += (float) n;
    int i = (int) p;
    const float fr = p - (float) i;
    // A tiny negative p, lifted by n, rounds to n itself: that is sample 0.
    if (i >= n)
        i -= n;
    const int i2 = i + 1 >= n ? 0 : i + 1;
    return buffer[(size_t) i] + (buffer[(size_t) i2] - buffer[(size_t) i]) * fr;
}
} // namespace

void ensemble (float amount, float rateHz, float sampleRate, std::vector<float> (&buffer)[2], int& write,
               float (&phase)[2], float& left, float& right) noexcept
{
    const float a = amount;
    const int n = (int) buffer[0].size();
    if (a <= 0.0005f || n == 0)
        return;

    const float sr = sampleRate;
    buffer[0][(size_t) write] = left;
    buffer[1][(size_t) write] = right;

    phase[0] += rateHz / sr;
    if (phase[0] >= 1.0f)
        phase[0] -= 1.0f;
    phase[1] += 6.1f * rateHz / sr;
    if (phase[1] >= 1.0f)
        phase[1] -= 1.0f;

    // Delays swing around 9 ms by 0.6 to 3 ms: never the sample just written,
    // never past the 50 ms buffer.
    const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
    const float centre = 0.009f * sr;
    const float fast = 0.06f * std::sin (kTwoPi * phase[1]);
    const float dL = (std::sin (kTwoPi * phase[0]) + fast) * depth + centre;
    const float dR = (std::sin (kTwoPi * (phase[0] + 0.25f)) - fast) * depth + centre;

    const float wetL = readBehind (buffer[0], write, dL);
    const float wetR = readBehind (buffer[1], write, dR);
    if (++write >= n)
        write = 0;

    const float dry = 1.0f - 0.35f * a;
    const float wet = 0.75f * a;
    left = left * dry + wet * (0.8f * wetL - 0.2f * wetR);
    right = right * dry + wet * (0.8f * wetR - 0.2f * wetL);
}

tinmoor::echo::Params echoSettings (const float* p, float timeMs) noexcept
{
    using tinmoor::echo::Mode;
    const int mode = (int) p[pid::dmode];
    tinmoor::echo::Params e;
    e.timeMs = timeMs;
    e.feedback = 0.95f * p[pid::dfb];
    e.tone = p[pid::dtone];
    e.wow = mode == 1 ? 0.35f : 0.0f;
    e.width = 1.0f;
    e.mix = 0.5f * p[pid::dmix];
    e.active = p[pid::dmix] > 0.001f;
    switch (mode)
    {
        case 0:
            e.mode = Mode::Clean;
            break;
        case 1:
            e.mode = Mode::Tape;
            break;
        default:
            e.mode = Mode::Ping;
            break;
    }
    return e;
}

tinmoor::reverb::Params reverbSettings (const float* p) noexcept
{
    tinmoor::reverb::Params r;
    r.type = (int) p[pid::rtype];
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

float masterStage (float* left, float* right, int numSamples, float gain) noexcept
{
    float peak = 0.0f;
    for (int j = 0; j < numSamples; ++j)
    {
        left[j] = limit (left[j] * gain);
        right[j] = limit (right[j] * gain);
        peak = std::max (peak, std::max (std::abs (left[j]), std::abs (right[j])));
    }
    return peak;
}

// ---------------------------------------------------------------- engine glue

void Engine::colour (float& left, float& right) noexcept
{
    grit (params[pid::crush], gritCounter, gritHeld, left, right);
    ensemble (smoothed.ens, params[pid::ensrate], sampleRate, ensembleBuffer, ensembleWrite, ensemblePhase, left,
              right);
}

float Engine::delayMs() const noexcept
{
    // Beats per `dsync` choice: FREE, 1/4, 1/4D, 1/8, 1/8D, 1/8T, 1/16, 1/2.
    static const float beats[8] = {0.0f, 1.0f, 1.5f, 0.5f, 0.75f, 1.0f / 3.0f, 0.25f, 2.0f};
    const int s = (int) params[pid::dsync];
    if (s >= 1)
        return std::min (60000.0f / bpm * beats[std::min (s, 7)], 2400.0f);
    return params[pid::dtime];
}

void Engine::runEffects (float* left, float* right, int numSamples) noexcept
{
    // The echo takes its settings even for an empty stretch (first-call snap).
    echo.process (left, right, numSamples, echoSettings (params, delayMs()));

    const tinmoor::reverb::Params reverbParams = reverbSettings (params);
    const int chunk = reverb.chunkSize(); // 0 only before prepare
    for (int done = 0; chunk > 0 && done < numSamples; done += chunk)
        reverb.run (left + done, right + done, std::min (chunk, numSamples - done), reverbParams);

    // Master: the gain reached at the stretch's last sample, then the soft limiter.
    const float peak = masterStage (left, right, numSamples, smoothed.gain);
    outputPeak = std::max (0.9f * outputPeak, peak);
}

} // namespace velk::reference
