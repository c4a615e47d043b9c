#pragma once

// Settings and reference formulas shared by the voice tests (oscillators,
// filter, envelopes and LFO), all rendered through velk::Engine.

#include "tests/support/Signals.h"

#include <cmath>
#include <complex>

namespace velk::test
{

constexpr float kPolyVoiceGain = 0.42f; // voice gain of POLY mode
constexpr float kCentrePan = 0.70711f;  // a centred copy reaches each side at 1/sqrt 2

// Equal-tempered frequency of a (fractional) MIDI note: 440 x 2^((note - 69) / 12).
inline double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// Colour, echo and reverb off and the master at 0 dB, so the output is the voice
// sum (through the master limiter, which is nearly linear at the small levels used).
inline void bypassEffects (EngineFixture& f)
{
    f.set ("crush", 0.0f);
    f.set ("ens", 0.0f);
    f.set ("dmix", 0.0f);
    f.set ("rmix", 0.0f);
    f.set ("volume", 0.0f);
}

// One sine on oscillator 1 at `level`, nothing else in the mix; the envelopes
// sit at 1 after a 1 ms attack, velocity changes nothing, the LFO is idle and
// the filter is a high-pass at 20 Hz without drive (transparent for the notes
// used: see transparentGain).
inline void plainSine (EngineFixture& f, float level = 0.1f)
{
    bypassEffects (f);
    f.set ("o1wave", 3.0f);
    f.set ("o1shape", 0.0f);
    f.set ("o1level", level);
    f.set ("o2level", 0.0f);
    f.set ("o2shape", 0.0f);
    f.set ("o2fine", 0.0f);
    f.set ("sub", 0.0f);
    f.set ("noise", 0.0f);
    f.set ("ring", 0.0f);
    f.set ("fm", 0.0f);
    f.set ("unison", 0.0f);
    f.set ("ftype", 3.0f);
    f.set ("cutoff", 20.0f);
    f.set ("reso", 0.0f);
    f.set ("fenv", 0.0f);
    f.set ("fkey", 0.0f);
    f.set ("fvel", 0.0f);
    f.set ("fdrive", 0.0f);
    f.set ("fa", 0.001f);
    f.set ("fs", 1.0f);
    f.set ("aa", 0.001f);
    f.set ("as", 1.0f);
    f.set ("avel", 0.0f);
    f.set ("lpitch", 0.0f);
    f.set ("lpw", 0.0f);
    f.set ("lfilt", 0.0f);
}

// Response of the trapezoidal state-variable filter at `hz` for cutoff `fc`:
// the bilinear transform of the analogue prototypes with the cutoff prewarped,
// so s = j tan(pi f / sr) / tan(pi fc / sr). Types: 0 LP24, 1 LP12, 2 BP, 3 HP.
inline double svfMagnitude (int type, double hz, double fc, double reso, double sampleRate)
{
    const double k1 = 2.0 - 1.96 * reso;
    const double k2 = 2.0 - 1.2 * reso;
    const std::complex<double> s (0.0, std::tan (M_PI * hz / sampleRate) / std::tan (M_PI * fc / sampleRate));
    auto den = [&s] (double k) { return s * s + k * s + 1.0; };
    switch (type)
    {
        case 0:
            return std::abs (1.0 / (den (k1) * den (k2)));
        case 1:
            return std::abs (1.0 / den (k1));
        case 2:
            return std::abs ((0.5 * k1 + 0.5) * s / den (k1));
        default:
            return std::abs (s * s / den (k1));
    }
}

// Gain from oscillator 1's sine to the left output for plainSine at `level`.
inline double transparentGain (double hz, float level, double sampleRate = 48000.0)
{
    return level * kCentrePan * kPolyVoiceGain * svfMagnitude (3, hz, 20.0, 0.0, sampleRate);
}

} // namespace velk::test
