// Oscillators: the wave function on its own for wave values, and notes
// rendered through the engine for pitch, unison, sync, phase and ring
// modulation, sub and noise.

#include "tests/engine/VoiceTestSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::test;

namespace
{
double cents (double measuredHz, double expectedHz) { return 1200.0 * std::log2 (measuredHz / expectedHz); }

// `count` samples of a wave at f0 Hz, phase stepped as the oscillators step it.
std::vector<float> waveSamples (const std::function<float (float phase, float increment)>& wave, float f0,
                                int count = 48000, float sampleRate = 48000.0f)
{
    std::vector<float> out;
    const float inc = f0 / sampleRate;
    float phase = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        out.push_back (wave (phase, inc));
        phase += inc;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
    return out;
}

// Energy of the partials above Nyquist (up to 4 x the sample rate) folded back
// into the band, measured at the folded frequencies that lie clear of the
// harmonics: in total, and of those folded below the fundamental (the most
// audible ones).
struct Aliasing
{
    double total = 0.0, belowF0 = 0.0;
};

Aliasing aliasEnergy (const std::vector<float>& x, double f0, double sampleRate = 48000.0)
{
    const double nyquist = sampleRate / 2;
    Aliasing a;
    for (int k = (int) (nyquist / f0) + 1; k * f0 < 4.0 * sampleRate; ++k)
    {
        double fa = std::fmod (k * f0, sampleRate);
        if (fa > nyquist)
            fa = sampleRate - fa;
        double clearance = nyquist - fa;
        for (int h = 0; h * f0 < nyquist + f0; ++h)
            clearance = std::min (clearance, std::abs (fa - h * f0));
        if (clearance < 40.0)
            continue;
        const double m = magnitudeAtHz (x, (float) sampleRate, (float) fa);
        a.total += m * m;
        if (fa < f0)
            a.belowF0 += m * m;
    }
    return a;
}

double naiveSaw (double phase) { return 2.0 * phase - 1.0; }
} // namespace

// Values of single samples, from each wave's formula, away from the smoothed
// edges unless the row is about an edge. Increment 0.01 cycles per sample.
TEST (Waveform, ValuesPerWaveAndShape)
{
    struct Row
    {
        const char* what;
        int wave; // an index, so rows can go outside the list
        float shape, phase, modPhase;
        double expected;
    };
    const double pi = M_PI;
    const Row rows[] = {
        {"SAW rises from -1 to 1", (int) Wave::saw, 0.0f, 0.25f, 0.0f, -0.5},
        {"SAW rises from -1 to 1 (upper half)", (int) Wave::saw, 0.0f, 0.75f, 0.0f, 0.5},
        {"SAW edge is smoothed to its midpoint", (int) Wave::saw, 0.0f, 0.0f, 0.0f, 0.0},
        {"SAW shape 1: the saw plus one half a cycle later, over 1.5", (int) Wave::saw, 1.0f, 0.1f, 0.0f,
         (naiveSaw (0.1) + naiveSaw (0.6)) / 1.5},
        {"SAW shape 0.5: second saw a quarter cycle later at half level", (int) Wave::saw, 0.5f, 0.3f, 0.0f,
         (naiveSaw (0.3) + 0.5 * naiveSaw (0.55)) / 1.25},
        {"PULSE shape 0: square, high half", (int) Wave::pulse, 0.0f, 0.25f, 0.0f, 1.0},
        {"PULSE shape 0: square, low half", (int) Wave::pulse, 0.0f, 0.75f, 0.0f, -1.0},
        {"PULSE falling edge smoothed to its midpoint", (int) Wave::pulse, 0.0f, 0.5f, 0.0f, 0.0},
        {"PULSE shape 1: 5 % pulse at +1.9", (int) Wave::pulse, 1.0f, 0.02f, 0.0f, 1.9},
        {"PULSE shape 1: rest at -0.1", (int) Wave::pulse, 1.0f, 0.5f, 0.0f, -0.1},
        {"TRI starts at -1", (int) Wave::tri, 0.0f, 0.0f, 0.0f, -1.0},
        {"TRI peaks at +1 half way", (int) Wave::tri, 0.0f, 0.5f, 0.0f, 1.0},
        {"TRI below shape 0.001 is not folded", (int) Wave::tri, 0.0009f, 0.5f, 0.0f, 1.0},
        {"TRI at shape 0.001 folds already", (int) Wave::tri, 0.001f, 0.5f, 0.0f, 2.0 - 1.004},
        {"TRI shape 1, gain 5: 0.2 -> 1", (int) Wave::tri, 1.0f, 0.3f, 0.0f, 1.0},
        {"TRI shape 1, gain 5: 0.3 -> 1.5, folded to 0.5", (int) Wave::tri, 1.0f, 0.325f, 0.0f, 0.5},
        {"TRI shape 1, gain 5: 0.6 -> 3, folded to -1", (int) Wave::tri, 1.0f, 0.4f, 0.0f, -1.0},
        {"TRI shape 1, gain 5: 0.8 -> 4, folded twice to 0", (int) Wave::tri, 1.0f, 0.45f, 0.0f, 0.0},
        {"TRI shape 1, gain 5: 1 -> 5, folded twice to 1", (int) Wave::tri, 1.0f, 0.5f, 0.0f, 1.0},
        {"SINE", (int) Wave::sine, 0.0f, 0.125f, 0.0f, std::sin (pi / 4)},
        {"SINE below shape 0.001 is not folded", (int) Wave::sine, 0.0009f, 0.25f, 0.0f, 1.0},
        {"SINE shape 0.05: half way into the fold", (int) Wave::sine, 0.05f, 0.25f, 0.0f,
         1.0 + (std::sin (1.25 * pi / 2) - 1.0) * 0.5},
        {"SINE shape 0.5: fully folded, gain 3.5", (int) Wave::sine, 0.5f, 1.0f / 12.0f, 0.0f,
         std::sin (3.5 * pi / 2 * 0.5)},
        {"SINE shape 1: gain 6 folds the peak to 0", (int) Wave::sine, 1.0f, 0.25f, 0.0f, std::sin (3.0 * pi)},
        {"VOX shape 0", (int) Wave::vox, 0.0f, 0.25f, 0.0f, 1.8 * 0.75 * 0.75},
        {"VOX shape 1: formant at 8 times the fundamental", (int) Wave::vox, 1.0f, 1.0f / 32.0f, 0.0f,
         1.8 * (31.0 / 32.0) * (31.0 / 32.0)},
        {"VOX starts at 0", (int) Wave::vox, 0.6f, 0.0f, 0.0f, 0.0},
        {"VOX shape 0 ends near 0 at the wrap", (int) Wave::vox, 0.0f, 0.99999f, 0.0f, 0.0},
        {"VOX shape 0.37 ends near 0 at the wrap", (int) Wave::vox, 0.37f, 0.99999f, 0.0f, 0.0},
        {"VOX shape 1 ends near 0 at the wrap", (int) Wave::vox, 1.0f, 0.99999f, 0.0f, 0.0},
        {"METAL shape 0: index 1.2", (int) Wave::metal, 0.0f, 0.0f, 0.25f, std::sin (1.2)},
        {"METAL shape 1: index 3.7", (int) Wave::metal, 1.0f, 0.0f, 0.25f, std::sin (3.7)},
        {"METAL shape 0.5: index 2.45", (int) Wave::metal, 0.5f, 0.25f, 0.75f, std::sin (pi / 2 - 2.45)},
        {"METAL with the modulator at 0 is the carrier alone", (int) Wave::metal, 1.0f, 0.125f, 0.0f,
         std::sin (pi / 4)},
        {"wave 9 plays METAL", 9, 0.0f, 0.0f, 0.25f, std::sin (1.2)},
        {"wave -1 plays METAL", -1, 0.0f, 0.0f, 0.25f, std::sin (1.2)},
    };

    for (const auto& row : rows)
        EXPECT_NEAR (waveform (row.wave, row.phase, 0.01f, row.shape, row.modPhase), row.expected, 2.0e-5) << row.what;
}

// Every wave and shape stays bounded over a cycle; PULSE has no DC at any width.
TEST (Waveform, BoundedAndPulseWithoutDc)
{
    for (int w = 0; w < Choice<Wave>::count; ++w)
        for (float shape : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        {
            const Wave wave = (Wave) w;
            const auto x =
                waveSamples ([&] (float p, float inc) { return waveform (wave, p, inc, shape, p * 2.3f); }, 237.3f);
            // PULSE reaches 1.9 at its narrowest, VOX 1.69 at its highest formant; SAW
            // overshoots a little between its shapes: just after the edge it sums
            // -1 and s - 1, (1 + s - s^2) / (1 + s / 2) at most 1.056 (s = 0.25).
            const float limit = wave == Wave::pulse ? 1.9f
                                : wave == Wave::vox ? 1.7f
                                : wave == Wave::saw ? 1.056f
                                                    : 1.0f;
            EXPECT_LE (peak (x), limit + 1.0e-4f) << Choice<Wave>::names[w] << " shape " << shape;
        }

    for (float shape : {0.0f, 0.5f, 1.0f})
    {
        // A whole number of cycles (237 of 237.3 Hz), their edges at ever different sub-sample positions.
        auto x = waveSamples ([&] (float p, float inc) { return waveform (Wave::pulse, p, inc, shape, 0.0f); }, 237.3f);
        x.resize ((size_t) std::lround (237 * 48000.0 / 237.3));
        double sum = 0.0;
        for (float v : x)
            sum += v;
        EXPECT_NEAR (sum / (double) x.size(), 0.0, 1.0e-3) << "shape " << shape;
    }
}

// The smoothed edges leave far less aliasing than the plain jumps: in total and,
// above all, the partials folded below the fundamental. A quarter second each.
TEST (Waveform, SawAndPulseAreBandLimited)
{
    struct Row
    {
        const char* what;
        Wave wave;
        float shape;
        std::function<double (double phase)> naive;
        double partial; // the lowest partial, in multiples of f0
    };
    const Row rows[] = {
        {"SAW", Wave::saw, 0.0f, naiveSaw, 1},
        {"SAW doubled (an octave up)", Wave::saw, 1.0f,
         [] (double p) { return (naiveSaw (p) + naiveSaw (std::fmod (p + 0.5, 1.0))) / 1.5; }, 2},
        {"PULSE square", Wave::pulse, 0.0f, [] (double p) { return p < 0.5 ? 1.0 : -1.0; }, 1},
        {"PULSE 23 %", Wave::pulse, 0.6f, [] (double p) { return (p < 0.23 ? 1.0 : -1.0) - (2 * 0.23 - 1); }, 1},
    };

    for (float f0 : {1318.5f, 5274.0f})
        for (const auto& row : rows)
        {
            SCOPED_TRACE (testing::Message() << row.what << " at " << f0 << " Hz");
            const auto smooth = waveSamples (
                [&] (float p, float inc) { return waveform (row.wave, p, inc, row.shape, 0.0f); }, f0, 12000);
            const auto plain = waveSamples ([&] (float p, float) { return (float) row.naive (p); }, f0, 12000);

            const Aliasing a = aliasEnergy (smooth, f0), b = aliasEnergy (plain, f0);
            EXPECT_LT (10.0 * std::log10 (a.total / b.total), -10.0);
            EXPECT_LT (10.0 * std::log10 (a.belowF0 / b.belowF0), -35.0);

            // The lowest partial keeps its level (the smoothing takes about 1.4 dB off at 10.5 kHz).
            const float hz = (float) (row.partial * f0);
            EXPECT_NEAR (20.0 * std::log10 (magnitudeAtHz (smooth, 48000.0f, hz) / magnitudeAtHz (plain, 48000.0f, hz)),
                         0.0, 1.5);
        }
}

// The measured fundamental matches 440 x 2^((pitch - 69) / 12) with the
// octave, semitone, fine and bend settings, to a tenth of a cent.
TEST (Oscillator, PitchFollowsNoteShiftsAndBend)
{
    enum Source
    {
        osc1,
        osc2,
        sub
    };
    struct Row
    {
        const char* what;
        Source source;
        int note;
        float o1oct, o2oct, o2semi, o2fine, bendRange, wheel;
        double hz;
        float unison = 0; // copies - 1, at the default spread
    };
    const Row rows[] = {
        {"osc 1, A4", osc1, 69, 2, 2, 0, 0, 2, 0, 440.0},
        {"osc 1, octave -2", osc1, 60, 0, 2, 0, 0, 2, 0, noteHz (36)},
        {"osc 1, octave -1", osc1, 75, 1, 2, 0, 0, 2, 0, noteHz (63)},
        {"osc 1, octave +1", osc1, 50, 3, 2, 0, 0, 2, 0, noteHz (62)},
        {"osc 2 does not follow osc 1's octave", osc2, 64, 0, 2, 0, 0, 2, 0, noteHz (64)},
        {"osc 2, a fifth and 7 cents up", osc2, 60, 2, 2, 7, 7, 2, 0, noteHz (67.07)},
        {"osc 2, octave -1, -5 st, +23 ct", osc2, 72, 2, 1, -5, 23, 2, 0, noteHz (55.23)},
        {"osc 2, octave +1, -50 ct", osc2, 57, 2, 3, 0, -50, 2, 0, noteHz (68.5)},
        {"osc 2, semi 6.5 rounds away from zero", osc2, 60, 2, 2, 6.5f, 0, 2, 0, noteHz (67)},
        {"osc 2, semi -6.5 rounds away from zero", osc2, 60, 2, 2, -6.5f, 0, 2, 0, noteHz (53)},
        {"bend up by the range of 2", osc1, 69, 2, 2, 0, 0, 2, 1, noteHz (71)},
        {"bend range 12, wheel half down", osc1, 69, 2, 2, 0, 0, 12, -0.5f, noteHz (63)},
        {"bend range 2.5 rounds to 3", osc1, 69, 2, 2, 0, 0, 2.5f, 1, noteHz (72)},
        {"bend moves osc 2 as well", osc2, 69, 2, 2, 7, 0, 2, 1, noteHz (78)},
        {"sub one octave below osc 1", sub, 69, 2, 2, 0, 0, 2, 0, 220.0},
        {"sub follows osc 1's octave", sub, 57, 3, 0, 0, 0, 2, 0, 220.0},
        {"sub ignores the unison detune", sub, 69, 2, 2, 0, 0, 2, 0, 220.0, 3},
        {"a note beyond the cap plays at 0.45 x the sample rate", osc1, 127, 3, 2, 0, 0, 2, 0, 21600.0},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f;
        plainSine (f);
        f.set ("o1level", row.source == osc1 ? 0.1f : 0.0f);
        f.set ("o2wave", 3.0f);
        f.set ("o2level", row.source == osc2 ? 0.1f : 0.0f);
        f.set ("sub", row.source == sub ? 0.1f : 0.0f);
        f.set ("o1oct", row.o1oct);
        f.set ("o2oct", row.o2oct);
        f.set ("o2semi", row.o2semi);
        f.set ("o2fine", row.o2fine);
        f.set ("bend", row.bendRange);
        f.set ("unison", row.unison);
        f.engine->pitchBend = row.wheel;
        f.noteOn (row.note);
        f.render (26400);
        // From 50 ms on: the bend has glided in (4 ms time constant).
        EXPECT_NEAR (cents (estimatePitchHz (f.left, 48000.0f, 2400, f.left.size()), row.hz), 0.0, 0.1);
    }
}

TEST (Oscillator, HardSyncRestartsOscillatorTwoAtEachWrapOfOscillatorOne)
{
    // Oscillator 2 alone is heard: a saw a fifth above oscillator 1 at 220 Hz.
    const double f1 = 220.0, f2 = noteHz (64);
    for (bool sync : {true, false})
    {
        SCOPED_TRACE (sync ? "sync on" : "sync off");
        EngineFixture f (48000.0, 1);
        plainSine (f);
        f.set ("o1level", 0.0f);
        f.set ("o2wave", (float) Wave::saw);
        f.set ("o2level", 0.1f);
        f.set ("o2semi", 7.0f);
        f.set ("sync", sync ? 1.0f : 0.0f);
        f.noteOn (57);

        // Where oscillator 1 wraps, oscillator 2 sits where it would be had it
        // started exactly at the wrap: oscillator 1's phase x f2 / f1.
        auto v = [&] { return f.engine->voice (0); };
        int wraps = 0;
        for (int n = 0; n < 4800; ++n)
        {
            const float before = v().osc1Phase[0];
            f.render (1);
            if (v().osc1Phase[0] < before)
            {
                ++wraps;
                const double restarted = v().osc1Phase[0] * f2 / f1;
                if (sync)
                {
                    EXPECT_NEAR (v().osc2Phase[0], restarted - std::floor (restarted), 1.0e-4);
                }
            }
        }
        EXPECT_NEAR (wraps, 22, 1); // 4800 samples of 220 Hz

        // Heard: synced, the saw repeats with oscillator 1 (220 Hz and its
        // harmonics, nothing at its own 329.6 Hz); free, it plays its own pitch.
        f.render (24000 - 4800);
        const double own = magnitudeAtHz (f.left, 48000.0f, (float) f2, 2400, f.left.size());
        const double master = magnitudeAtHz (f.left, 48000.0f, (float) f1, 2400, f.left.size());
        const double sawFundamental = 2.0 / M_PI * transparentGain (f2, 0.1f);
        if (sync)
        {
            EXPECT_LT (own, 0.01 * sawFundamental);
            EXPECT_GT (master, 0.2 * sawFundamental);
        }
        else
        {
            EXPECT_NEAR (own / sawFundamental, 1.0, 0.03);
            EXPECT_LT (master, 0.01 * sawFundamental);
        }
    }
}

// Phase modulation of oscillator 1 by oscillator 2 (both sines): oscillator 1
// becomes sin(w1 t + 2 pi 0.9 fm sin(w2 t)), with partials at f1 + k f2 of
// amplitude J_k(2 pi 0.9 fm). Ring modulation: o1 x o2, half at f1 - f2 and
// half at f1 + f2. Only oscillator 1 and the ring product are heard.
TEST (Oscillator, PhaseAndRingModulation)
{
    const double f1 = 220.0, f2 = noteHz (62); // a fourth apart: no partial lands on another
    struct Row
    {
        const char* what;
        float fm, ring, o1level;
    };
    const Row rows[] = {
        {"fm 0.2", 0.2f, 0.0f, 0.1f},
        {"fm 0.5", 0.5f, 0.0f, 0.1f},
        {"ring alone", 0.0f, 0.1f, 0.0f},
    };

    auto render = [] (float fm, float ring, float o1level)
    {
        EngineFixture f;
        plainSine (f, o1level);
        f.set ("o2wave", 3.0f);
        f.set ("o2semi", 5.0f);
        f.set ("fm", fm);
        f.set ("ring", ring);
        f.noteOn (57);
        f.render (26400);
        return f.left;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto out = render (row.fm, row.ring, row.o1level);
        const double beta = 2.0 * M_PI * 0.9 * row.fm;
        struct Partial
        {
            double hz, amplitude;
        };
        const double j0 = std::abs (std::cyl_bessel_j (0.0, beta));
        const double j1 = std::abs (std::cyl_bessel_j (1.0, beta));
        const double j2 = std::abs (std::cyl_bessel_j (2.0, beta));
        const Partial ringPartials[] = {{f2 - f1, 0.5}, {f1 + f2, 0.5}, {f1, 0.0}, {f2, 0.0}};
        const Partial fmPartials[] = {{f1, j0}, {f1 + f2, j1}, {f2 - f1, j1}, {f1 + 2 * f2, j2}, {2 * f2 - f1, j2}};
        const bool ring = row.ring > 0.0f;
        const std::vector<Partial> partials =
            ring ? std::vector<Partial> (std::begin (ringPartials), std::end (ringPartials))
                 : std::vector<Partial> (std::begin (fmPartials), std::end (fmPartials));
        const float level = ring ? row.ring : row.o1level;
        for (const auto& p : partials)
            EXPECT_NEAR (magnitudeAtHz (out, 48000.0f, (float) p.hz, 2400, out.size()) / transparentGain (p.hz, level),
                         p.amplitude, 0.01)
                << p.hz << " Hz";
    }

    // At or below 0.0005 the modulation is off: not a trace of it.
    const auto plain = render (0.0f, 0.0f, 0.1f);
    EXPECT_EQ (render (0.0005f, 0.0f, 0.1f), plain);
    EXPECT_NE (render (0.0006f, 0.0f, 0.1f), plain);
}

// Copy u of n sits at x = 2u / (n - 1) - 1: detune 0.35 x spread x x semitones
// (oscillator 1 up, oscillator 2 down), pan min(spread + 0.3, 1) x x, each copy
// at 1 / sqrt(n) and split (0.5 -/+ 0.5 pan) x 1.4142 between left and right.
TEST (Oscillator, UnisonDetuneAndPan)
{
    struct Row
    {
        const char* what;
        int copies;
        float spread;
        bool osc2;
    };
    const Row rows[] = {
        {"1 copy: no detune, centred, full level", 1, 1.0f, false},
        {"2 copies, spread 0.5", 2, 0.5f, false},
        {"3 copies, spread 1", 3, 1.0f, false},
        {"4 copies, spread 1", 4, 1.0f, false},
        {"4 copies, spread 1, oscillator 2 mirrored", 4, 1.0f, true},
        {"4 copies, spread 0.3", 4, 0.3f, false},
        {"3 copies, spread 0.2, oscillator 2", 3, 0.2f, true},
    };
    const int note = 93; // 1760 Hz: copies at least 7 Hz apart in every row
    const float level = 0.1f;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f;
        plainSine (f);
        f.set ("o1level", row.osc2 ? 0.0f : level);
        f.set ("o2wave", 3.0f);
        f.set ("o2level", row.osc2 ? level : 0.0f);
        f.set ("unison", (float) (row.copies - 1));
        f.set ("spread", row.spread);
        f.noteOn (note);
        f.render (50400);

        const int n = row.copies;
        const double gain = 1.0 / std::sqrt ((double) n);
        const double centre = transparentGain (noteHz (note), level) / kCentrePan; // before the pan split
        for (int u = 0; u < n; ++u)
        {
            const double x = n == 1 ? 0.0 : 2.0 * u / (n - 1) - 1.0;
            const double detune = 0.35 * row.spread * x;
            const double pan = std::min (row.spread + 0.3, 1.0) * x;
            const double hz = noteHz (note + (row.osc2 ? -detune : detune));
            const double expectLeft = centre * gain * (0.5 - 0.5 * pan) * 1.4142;
            const double expectRight = centre * gain * (0.5 + 0.5 * pan) * 1.4142;
            EXPECT_NEAR (magnitudeAtHz (f.left, 48000.0f, (float) hz, 2400, f.left.size()), expectLeft, 0.02 * centre)
                << "copy " << u;
            EXPECT_NEAR (magnitudeAtHz (f.right, 48000.0f, (float) hz, 2400, f.right.size()), expectRight,
                         0.02 * centre)
                << "copy " << u;
        }
    }
}

TEST (Oscillator, NoiseIsCentredWhiteNoiseAtItsLevel)
{
    EngineFixture f;
    plainSine (f, 0.0f);
    f.set ("noise", 0.5f);
    f.noteOn (60);
    f.render (48000);
    EXPECT_EQ (f.left, f.right);
    // Uniform in -1..1 has an rms of 1 / sqrt 3; the noise is scaled by 0.7 and not panned.
    const double expected = 0.5 * 0.7 / std::sqrt (3.0) * kPolyVoiceGain;
    EXPECT_NEAR (rms (f.left, 2400) / expected, 1.0, 0.03);

    // Each voice has its own generator: two notes do not sound the same noise.
    EngineFixture g;
    plainSine (g, 0.0f);
    g.set ("noise", 0.5f);
    g.noteOn (60);
    g.noteOn (64);
    g.render (48000);
    EXPECT_NEAR (rms (g.left, 2400) / expected, std::sqrt (2.0), 0.05);
}

// Every pair of waves, everything else at the defaults, renders finite sound.
TEST (Oscillator, EveryWavePairSounds)
{
    for (int w1 = 0; w1 <= 5; ++w1)
        for (int w2 = 0; w2 <= 5; ++w2)
        {
            EngineFixture f;
            f.set ("o1wave", (float) w1);
            f.set ("o2wave", (float) w2);
            f.noteOn (48);
            f.noteOn (67);
            f.render (4800);
            const std::string what = "waves " + std::to_string (w1) + " and " + std::to_string (w2);
            EXPECT_TRUE (allFinite (f.left) && allFinite (f.right)) << what;
            EXPECT_GT (rmsDb (f.left, 960), -40.0f) << what;
            EXPECT_GT (rmsDb (f.right, 960), -40.0f) << what;
        }
}
