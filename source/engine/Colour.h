#pragma once

// The colour stage on the voice sum, sample by sample: grit, then the ensemble.

#include "dsp/DelayLine.h"

namespace velk
{

// A sample-and-hold whose hold length is 1 + 14 crush^2 samples (the fraction
// carries over), rounding each new sample to a grid of 2^(11 crush - 15). Off at
// crush <= 0.001.
struct Grit
{
    float counter = 0.0f; // samples since the last new sample
    float held[2]{};

    void process (float crush, float& left, float& right) noexcept;
};

// A stereo chorus: one modulated delay per channel (a slow sine plus a small fast
// one, the right side a quarter cycle behind), the wet outputs cross-mixed.
// `amount` is the smoothed `ens`; off at 0.0005 or below.
// Everything an ensemble holds but its delay lines, as one value.
struct EnsembleState
{
    float phase[2]{0.0f, 0.3f}; // slow and fast modulator, cycles

    // Samples in a row that wrote zeros into both buffers: once it covers them,
    // they hold only zeros and a silent input gives a silent output.
    int zeroRun = 0;

    tinmoor::ReckoningRing ring; // of 50 ms, the lines' former length (see Ensemble::read)
};

struct Ensemble : EnsembleState
{
    tinmoor::DelayLine lines[2]; // written together, so one write position

    Ensemble() = default;
    Ensemble (const Ensemble&) = delete;
    Ensemble& operator= (const Ensemble&) = delete;

    // Zeroed lines that hold the deepest read at an amount up to 1 and
    // kShareSeconds more, which no read reaches; the modulators keep their phases.
    static constexpr float kShareSeconds = 0.01f;
    void prepare (float sampleRate);

    // Prepared alike, but playing in owner's lines for runs of at most
    // kShareSeconds, with beginRun and endRun around each run: see DelayLine::share.
    void prepareSharing (Ensemble& owner, int maxRun)
    {
        for (int c = 0; c < 2; ++c)
            lines[c].share (owner.lines[c], maxRun);
        zeroRun = lines[0].size();
        ring = owner.ring;
    }
    void beginRun (int n) noexcept
    {
        for (auto& line : lines)
            line.beginRun (n);
    }
    void endRun() noexcept
    {
        for (auto& line : lines)
            line.endRun();
    }

    // Takes over another ensemble's state (prepared at the same rate), without allocating.
    void copyStateFrom (const Ensemble& other) noexcept
    {
        static_cast<EnsembleState&> (*this) = other;
        for (int c = 0; c < 2; ++c)
            lines[c].copyFrom (other.lines[c]);
    }

    // In place over n samples (at most kMaxRun), amount[i] at sample i. Every
    // read lies at least 5.8 ms behind its sample, so a stretch is written first
    // and read after, its modulators computed side by side.
    static constexpr int kMaxRun = 64;
    void process (const float* amount, float rateHz, float sampleRate, float* left, float* right, int n) noexcept;

private:
    float read (const tinmoor::DelayLine& line, int from, int ringFrom, float d) const noexcept;
};

} // namespace velk
