#pragma once

// Measurements on rendered audio and a small engine fixture shared by the tests.

#include "engine/Engine.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::test
{

float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX);
float rms (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX);
float rmsDb (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX);
bool allFinite (const std::vector<float>& x);

// n samples of a sine of the given frequency and level.
std::vector<float> sine (size_t n, double hz, float level, float sampleRate = 48000.0f);

// Frequency from rising zero crossings, interpolated; for clean periodic signals.
float estimatePitchHz (const std::vector<float>& x, float sampleRate, size_t from = 0, size_t to = SIZE_MAX);

// Magnitude of one frequency (Hann-windowed single-bin DFT), normalised so a
// sine of amplitude 1 gives about 1.
float magnitudeAtHz (const std::vector<float>& x, float sampleRate, float hz, size_t from = 0, size_t to = SIZE_MAX);

// Magnitude of an impulse response's transfer function at one frequency:
// a plain (unwindowed) single-bin DFT over from..to, so the response must have
// died away inside the range.
float transferAtHz (const std::vector<float>& ir, float sampleRate, float hz, size_t from = 0, size_t to = SIZE_MAX);

// Decay time to -60 dB of an impulse response, from the slope of its Schroeder
// backward-integrated energy between fromDb and toDb below the start of the
// range (a T20 by default, extrapolated to 60 dB). 0 when the curve never
// reaches toDb.
float rt60Seconds (const std::vector<float>& ir, float sampleRate, size_t from = 0, float fromDb = -5.0f,
                   float toDb = -25.0f);

// A fourth-order Butterworth high-pass (two cascaded biquads, bilinear
// transform), for measuring what a signal holds above a frequency: clicks and
// zipper noise show there.
std::vector<float> highPass (const std::vector<float>& x, float sampleRate, float hz);

// A click at `seconds`: how far the energy above 6 kHz in the few milliseconds
// around it (1 ms before to 4 ms after) rises over the louder of the sound just
// before (12 to 2 ms) and just after (6 to 16 ms), in dB. A crossfade between two
// sounds stays at or below the louder of them; a step in the waveform stands out
// from both. Anything 60 dB under the sound itself (0.1 s either side) counts as
// silence.
float clickDb (const std::vector<float>& x, float sampleRate, double seconds);

// The engine's voice sum passes a 5 Hz DC blocker; this inverts it, so tests that
// measure plateaus or exact silence see the voices' own signal (to float rounding).
std::vector<float> undoDcBlocker (const std::vector<float>& x, float sampleRate);

// Writes a mono or stereo 32-bit float WAV, for looking at a failing case.
void writeWav (const std::string& path, const std::vector<float>& left, const std::vector<float>* right,
               float sampleRate);

// An engine at 48 kHz with the table defaults, driven by parameter id.
struct EngineFixture
{
    explicit EngineFixture (double rate = 48000.0, int block = 512);

    void set (const char* id, float value);
    float get (const char* id) const;
    void noteOn (int note, float velocity = 1.0f) { engine->noteOn (note, velocity); }
    void noteOff (int note) { engine->noteOff (note); }

    // Renders n samples in blocks of at most `block`; appends to left/right.
    void render (int n);
    void clearOutput()
    {
        left.clear();
        right.clear();
    }

    std::unique_ptr<Engine> engine;
    double sampleRate;
    int block;
    std::vector<float> left, right;
};

} // namespace velk::test
