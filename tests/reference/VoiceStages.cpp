/*
 * Produces a voice's sound one sample at a time: renderSource advances the phases and mixes
 * oscillators, sub and noise, and renderFilter drives and filters a stereo pair in place.
 * setupVoiceCall and filterFactors turn parameters into constants these two read, so they must run
 * first. The running state, such as phases, noise and filter integrators, lives in the Voice, so
 * one VoiceCall can serve several voices.
 */
#include "VoiceStages.h"

#include "Shared.h"
#include "engine/Params.h"

#include <algorithm>
#include <cmath>

namespace velk::reference
{
namespace
{
constexpr float kHalfPi = kPi * 0.5f;

// PolyBLEP residual of a jump of 2 at phase 0, for phase t and increment dt (cycles).
inline float blep (float t, float dt) noexcept
{
    // Around the wrap the residual rises from 0 to 1 just before it and goes from -1 back to 0
    // just after, so a saw passes through 0 there instead of jumping from 1 to -1. The two ranges
    // would overlap if dt went above 0.5; renderSource caps it at 0.45.
    if (t < dt)
    {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt)
    {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

inline float saw (float phase, float dt) noexcept { return 2.0f * phase - 1.0f - blep (phase, dt); }

// Zero-delay-feedback SVF stage (trapezoidal integrators ic1, ic2).
struct StageCoefs
{
    float a1, a2, a3;
};

inline StageCoefs stageCoefs (float g, float k) noexcept
{
    // Solves the stage's feedback algebraically, so runStage needs no iteration and no extra delay
    // in the loop. With g and k not negative the divisor is at least 1.
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    return {a1, a2, g * a2};
}

inline void runStage (const StageCoefs& c, float in, float* state, float& bp, float& lp) noexcept
{
    float& ic1 = state[0];
    float& ic2 = state[1];
    const float t = in - ic2;
    bp = c.a1 * ic1 + c.a2 * t;
    lp = ic2 + c.a2 * ic1 + c.a3 * t;
    // Trapezoidal update: each integrator's new state is twice its output minus the old state, so
    // bp and lp must both be computed before either state changes.
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
}
} // namespace

float waveform (int wave, float phase, float increment, float shape, float modPhase) noexcept
{
    const float s = shape;
    switch (wave)
    {
        case waveSaw:
        {
            const float a = saw (phase, increment);
            if (s < 0.001f)
                return a;
            // A second saw up to half a cycle later: at s = 1 the pair sounds an octave up.
            const float b = saw (frac (phase + 0.5f * s), increment);
            return (a + s * b) / (1.0f + 0.5f * s);
        }
        case wavePulse:
        {
            // Width shrinks from 0.5 at s = 0 to 0.05 at s = 1. The rising edge is at phase 0 and
            // the falling one at w, hence one residual added and one subtracted.
            const float w = 0.5f - 0.45f * s;
            float y = phase < w ? 1.0f : -1.0f;
            y += blep (phase, increment);
            y -= blep (frac (phase - w), increment);
            return y - (2.0f * w - 1.0f); // the naive pulse's mean is 2w - 1
        }
        case waveTri:
        {
            const float a = 1.0f - 4.0f * std::abs (phase - 0.5f);
            if (s < 0.001f)
                return a;
            // At s = 1 a peak of 5 folds to -3 and then to 1.
            float y = a * (1.0f + 4.0f * s);
            // Gain 5 at most, so two folds suffice; six is a hard bound.
            for (int fold = 0; fold < 6 && (y > 1.0f || y < -1.0f); ++fold)
                y = y > 1.0f ? 2.0f - y : -2.0f - y;
            return y;
        }
        case waveSine:
        {
            const float a = std::sin (kTwoPi * phase);
            if (s < 0.001f)
                return a;
            const float f = std::sin ((1.0f + 5.0f * s) * kHalfPi * a);
            // The folded sine is blended in fully by s = 0.1, which avoids a jump away from the
            // plain sine.
            return a + (f - a) * std::min (10.0f * s, 1.0f);
        }
        case waveVox:
        {
            // The (1 - phase)^2 envelope brings the formant burst to 0 at the wrap.
            const float d = 1.0f - phase;
            return std::sin (kTwoPi * (1.0f + 7.0f * s) * phase) * 1.8f * (d * d);
        }
        default: // METAL and any index out of range
            return std::sin (kTwoPi * phase + (1.2f + 2.5f * s) * std::sin (kTwoPi * modPhase));
    }
}

FilterFactors filterFactors (float reso, float drive) noexcept
{
    FilterFactors f;
    // The first stage carries most of the resonance: at reso 1 its damping falls to 0.04, the
    // second stage's only to 0.8.
    f.k1 = 2.0f - 1.96f * reso;
    f.k2 = 2.0f - 1.2f * reso;
    f.bandGain = 0.5f * f.k1 + 0.5f;
    f.driveGain = 1.0f + 5.0f * drive;
    f.driveComp = 1.0f / (1.0f + 1.5f * drive);
    return f;
}

void setupVoiceCall (VoiceCall& call, const float* p, float) noexcept
{
    call.wave1 = (int) p[pid::o1wave];
    call.wave2 = (int) p[pid::o2wave];
    call.shift1 = 12.0f * (float) ((int) p[pid::o1oct] - 2);
    call.shift2 = 12.0f * (float) ((int) p[pid::o2oct] - 2) + roundHalfAway (p[pid::o2semi]) + 0.01f * p[pid::o2fine];
    call.osc2Ratio = std::exp2 ((call.shift2 - call.shift1) / 12.0f);
    call.shape1 = p[pid::o1shape];
    call.shape2 = p[pid::o2shape];
    call.shapeLfo = p[pid::lpw];
    call.sync = p[pid::sync] > 0.5f;
    // Turns semitones into frequency ratios; call.detune must already be filled in at this point.
    for (int u = 0; u < kMaxUnison; ++u)
        call.detuneRatio[u] = std::exp2 (call.detune[u] / 12.0f);

    call.filterType = (int) p[pid::ftype];
    call.envOctaves = 7.0f * p[pid::fenv];
    call.keyTrack = p[pid::fkey];
    call.velOctaves = 3.0f * p[pid::fvel];
    call.lfoOctaves = 3.0f * p[pid::lfilt];
}

void renderSource (Voice& v, const VoiceCall& call, const Smoothed& sm, float lfo, float sampleRate, float& left,
                   float& right) noexcept
{
    // Played pitch in semitones and the two oscillator frequencies in Hz.
    const float played = v.pitch + sm.bend + lfo * call.vibratoDepth;
    const float f1 = 440.0f * std::exp2 ((played + call.shift1 - 69.0f) / 12.0f);
    const float f2 = f1 * call.osc2Ratio; // the interval is fixed for the whole call

    // The LFO is shifted to 0..1 first, so -1 adds nothing to the shape and +1 adds 0.45 times the
    // amount.
    const float move = (0.5f * lfo + 0.5f) * 0.45f * call.shapeLfo;
    const float s1 = std::clamp (call.shape1 + move, 0.0f, 1.0f);
    const float s2 = std::clamp (call.shape2 + move, 0.0f, 1.0f);
    const float ratio1 = 1.41f + 2.3f * s1; // METAL modulator : carrier
    const float ratio2 = 1.41f + 2.3f * s2;

    const bool fmOn = sm.fm > 0.0005f;
    float l = 0.0f, r = 0.0f;
    for (int u = 0; u < call.unisonCount; ++u)
    {
        const float q = call.detuneRatio[u];
        const float i1 = std::min (f1 * q / sampleRate, 0.45f);
        const float i2 = std::min (f2 / q / sampleRate, 0.45f);

        float& ph1 = v.osc1Phase[u];
        float& ph2 = v.osc2Phase[u];
        ph1 += i1;
        if (ph1 >= 1.0f)
        {
            // What is left of ph1 after the wrap, divided by i1, is the fraction of a sample since
            // it happened. With i1 = 0.01, i2 = 0.015 and ph1 = 0.004, a synced oscillator 2
            // restarts at 0.006.
            ph1 -= 1.0f;
            ph2 += i2;
            // Restart where oscillator 2 would be had it started exactly at the wrap.
            if (call.sync)
                ph2 = ph1 * i2 / i1;
            ph2 = frac (ph2);
        }
        else
        {
            ph2 = frac (ph2 + i2);
        }
        v.metal1Phase[u] = frac (v.metal1Phase[u] + i1 * ratio1);
        v.metal2Phase[u] = frac (v.metal2Phase[u] + i2 * ratio2);

        // Oscillator 2 comes first because its output shifts oscillator 1's phase. Only a local
        // copy is shifted, so FM leaves ph1 and the sync timing alone.
        const float o2 = waveform (call.wave2, ph2, i2, s2, v.metal2Phase[u]);
        float phase1 = ph1;
        if (fmOn)
            phase1 = frac (phase1 + sm.fm * 0.9f * o2);
        const float o1 = waveform (call.wave1, phase1, i1, s1, v.metal1Phase[u]);

        const float mix = (o1 * sm.o1level + o2 * sm.o2level + o1 * o2 * sm.ring) * call.unisonGain;
        const float pan = call.pan[u];
        // Linear pan: centre gives 0.707 on both sides, hard left gives 1.414 and 0.
        l += mix * (0.5f - 0.5f * pan) * 1.4142f;
        r += mix * (0.5f + 0.5f * pan) * 1.4142f;
    }

    // Square one octave below oscillator 1, without the unison detune.
    const float subInc = std::min (0.5f * f1 / sampleRate, 0.45f);
    v.subPhase += subInc;
    if (v.subPhase >= 1.0f)
        v.subPhase -= 1.0f;
    const float square =
        (v.subPhase < 0.5f ? 1.0f : -1.0f) + blep (v.subPhase, subInc) - blep (frac (v.subPhase - 0.5f), subInc);
    const float sub = square * sm.sub;

    v.noiseState = xorshift (v.noiseState);
    const float noise = randomToBipolar (v.noiseState) * sm.noise * 0.7f;

    left = l + sub + noise;
    right = r + sub + noise;
}

void renderFilter (Voice& v, const VoiceCall& call, const FilterFactors& ff, float cutoffLog2, float filterEnv,
                   float lfo, float sampleRate, float& left, float& right) noexcept
{
    // Cutoff in octaves: envelope, key tracking around note 60, velocity around 0.7, LFO.
    const float octaves = cutoffLog2 + call.envOctaves * filterEnv + call.keyTrack * (v.pitch - 60.0f) / 12.0f +
                          call.velOctaves * (v.heardVelocity - 0.7f) + call.lfoOctaves * lfo;
    Voice::FilterCache& cache = v.filterCache;
    // The cache starts with NaN, which compares unequal to everything, so a new voice's first
    // sample always computes its coefficients.
    if (octaves != cache.octaves || ff.k1 != cache.k1 || ff.k2 != cache.k2)
    {
        float fc = std::exp2 (octaves);
        // The ceiling keeps the tan below its pole at half the sample rate.
        fc = fc < 16.0f ? 16.0f : std::min (fc, 0.45f * sampleRate);
        const float g = std::tan (kPi * fc / sampleRate);
        const StageCoefs a = stageCoefs (g, ff.k1), b = stageCoefs (g, ff.k2);
        cache = {octaves, ff.k1, ff.k2, {a.a1, a.a2, a.a3}, {b.a1, b.a2, b.a3}};
    }
    const StageCoefs first{cache.first[0], cache.first[1], cache.first[2]};
    const StageCoefs second{cache.second[0], cache.second[1], cache.second[2]};

    float* channel[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
    {
        float& x = *channel[c];
        // Drive: gain h into the saturator, compensated after it; unity for small signals at D = 0.
        const float y = 0.5f * ff.driveGain * x;
        // For small signals the factors 0.5 and 2 cancel, leaving driveGain * driveComp: 1 at
        // drive 0 and 2.4 at drive 1. The output is bounded by 2 * driveComp, so by 2 and 0.8.
        const float e = 2.0f * ff.driveComp * softClip (y);

        float bp, lp;
        runStage (first, e, v.filterState + 2 * c, bp, lp);
        switch (call.filterType)
        {
            case filterLp24:
            {
                float bp2, lp2;
                // The 24 dB mode feeds the first low-pass into a second stage, whose states start
                // at index 4.
                runStage (second, lp, v.filterState + 4 + 2 * c, bp2, lp2);
                x = lp2;
                break;
            }
            case filterLp12:
                x = lp;
                break;
            case filterBp:
                x = ff.bandGain * bp;
                break;
            default: // HP and any index out of range
                // The high-pass is what remains of the driven input once the damped band and the
                // low-pass are taken away.
                x = e - ff.k1 * bp - lp;
                break;
        }
    }
}

} // namespace velk::reference
