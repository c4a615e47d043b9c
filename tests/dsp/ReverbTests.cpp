#include "dsp/Reverb.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using tinmoor::reverb::Reverb;
using tinmoor::reverb::Settings;
using tinmoor::reverb::SpringTank;
using tinmoor::reverb::Type;
using velk::test::peak;
using velk::test::rms;

namespace
{
constexpr float kRate = 48000.0f;
constexpr Type kSpring = Type::spring, kPlate = Type::plate, kHall = Type::hall, kShimmer = Type::shimmer;
const char* const kTypeNames[] = {"SPRING", "PLATE", "HALL", "SHIMMER"};
const char* nameOf (Type type) { return kTypeNames[(int) type]; }
constexpr Type kTypes[] = {Type::spring, Type::plate, Type::hall, Type::shimmer};

// The reverb alone, its tail only (mix 1 removes the dry), preset-independent.
Settings wetOnly (Type type, float decay)
{
    Settings p;
    p.type = type;
    p.decay = decay;
    p.preDelayMs = 0.0f;
    p.tone = 1.0f;
    p.mix = 1.0f;
    p.width = 1.0f;
    p.enabled = true;
    return p;
}

// Runs a prepared reverb over a stretch in consecutive calls of the given sizes (cycled).
void runInChunks (Reverb& reverb, std::vector<float>& left, std::vector<float>* right, const Settings& p,
                  const std::vector<int>& sizes, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, left.size());
    size_t k = 0;
    for (size_t i = from; i < to;)
    {
        const int n = (int) std::min ((size_t) sizes[k++ % sizes.size()], to - i);
        reverb.run (left.data() + i, right != nullptr ? right->data() + i : nullptr, n, p);
        i += (size_t) n;
    }
}

void runStereo (Reverb& reverb, std::vector<float>& left, std::vector<float>& right, const Settings& p, size_t from = 0,
                size_t to = SIZE_MAX)
{
    runInChunks (reverb, left, &right, p, {reverb.chunkSize()}, from, to);
}

std::vector<float> noise (size_t n, float level, std::uint32_t seed)
{
    std::vector<float> x (n);
    for (auto& v : x)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        v = level * ((float) seed * (1.0f / 2147483648.0f) - 1.0f);
    }
    return x;
}

// Four one-pole low-passes at 1.5 kHz: keeps the band where damping costs
// almost nothing, so a measured decay shows the loop gains.
std::vector<float> lowBand (std::vector<float> x)
{
    const float a = 1.0f - std::exp (-2.0f * (float) M_PI * 1500.0f / kRate);
    for (int stage = 0; stage < 4; ++stage)
    {
        float s = 0.0f;
        for (auto& v : x)
            v = s += (v - s) * a;
    }
    return x;
}

std::vector<float> impulseResponse (Type type, float decay, float seconds, int channel = 0)
{
    Reverb reverb;
    reverb.prepare (kRate, 512);
    std::vector<float> left ((size_t) (seconds * kRate), 0.0f), right (left.size(), 0.0f);
    left[0] = right[0] = 1.0f;
    runStereo (reverb, left, right, wetOnly (type, decay));
    return channel == 0 ? left : right;
}
} // namespace

// The lines hold the deepest read of full modulation: a deeper setting is held
// there (it would read past what a line keeps), in every network type.
TEST (Reverb, ModulationBeyondFullDepthIsHeldAtFullDepth)
{
    for (const Type type : {kPlate, kHall, kShimmer})
    {
        SCOPED_TRACE (nameOf (type));
        std::vector<float> out[2];
        for (const float modulation : {1.0f, 40.0f})
        {
            Reverb reverb;
            reverb.prepare (kRate, 256);
            Settings p = wetOnly (type, 4.0f);
            p.modulation = modulation;
            std::vector<float> left = noise ((size_t) kRate, 0.3f, 7), right = noise ((size_t) kRate, 0.3f, 11);
            runStereo (reverb, left, right, p);
            out[modulation > 1.0f ? 1 : 0] = left;
        }
        EXPECT_EQ (out[0], out[1]);
    }
}

// Every buffer holds the farthest read it will ever see, at any rate: a cubic
// read needs d <= size - 4, a linear one d <= size.
TEST (Reverb, BuffersHoldTheirLongestReads)
{
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        SCOPED_TRACE (rate);
        Reverb reverb;
        reverb.prepare (rate, 32);

        // Pre-delay: 250 ms at most, plus the one sample that makes 0 ms pass straight through.
        for (const auto& d : reverb.preDelay)
            EXPECT_GE (d.size() - 4, 0.25f * rate + 1.0f);
        // Network lines: each its longer length, its modulation (0.9 ms at full
        // depth) and the read offset, plus the room a sharing copy needs, and
        // not much more.
        for (int k = 0; k < Reverb::kLines; ++k)
        {
            const float longest = std::max (Reverb::lineLengths (kHall)[k], Reverb::lineLengths (kPlate)[k]);
            const float deepest = longest * rate + 0.0009f * rate + 2.0f;
            const float room = Reverb::kShareSeconds * rate;
            EXPECT_GE ((float) reverb.lines[k].size() - 4.0f - room, deepest) << k;
            EXPECT_LE ((float) reverb.lines[k].size(), deepest + room + 48.0f) << k;
        }
        // Diffusers: each exactly its time (the right side 7 % longer), since the allpass reads its oldest sample.
        const float ms[] = {3.1f, 4.7f, 7.9f, 11.3f};
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (reverb.diffusers[0][k].size(), (int) (ms[k] * 0.001f * rate)) << k;
            EXPECT_EQ (reverb.diffusers[1][k].size(), (int) (ms[k] * 1.07f * 0.001f * rate)) << k;
        }
        // Shimmer: a power of two, at least 0.2 s, beyond the grains' farthest read (a grain plus 2).
        const int shimmer = reverb.shimmer.size();
        EXPECT_EQ (shimmer & (shimmer - 1), 0);
        EXPECT_GE (shimmer, (int) (0.2f * rate));
        EXPECT_GE ((float) shimmer, 0.05f * rate + 2.0f);
        // Spring lines: the longer unit's loop plus its wobble.
        for (const auto& unit : reverb.spring.units)
            EXPECT_GE (unit.line.size() - 4, reverb.spring.units[1].length + 0.0006f * rate);
        // The SPRING path runs in stretches of the block size, at least 64 samples.
        EXPECT_EQ (reverb.chunkSize(), 64);
        reverb.prepare (rate, 1000);
        EXPECT_EQ (reverb.chunkSize(), 1000);
    }
}

TEST (Reverb, LineGainsReachMinus60DbAfterTheDecayTime)
{
    // HALL at 3 s: line 0 (29.3 ms) loses 10^(-3 * 0.0293 / 3) per pass.
    EXPECT_NEAR (Reverb::lineGain (Reverb::lineLengths (kHall)[0], 3.0f), 0.9348f, 1e-4f);
    EXPECT_NEAR (Reverb::lineLengths (kPlate)[0], 0.0113f, 1e-7f);
    EXPECT_NEAR (Reverb::lineLengths (kShimmer)[7], 0.0973f, 1e-7f) << "SHIMMER uses the hall lines";

    // Every line, passed decay / length times, ends 60 dB down; decays outside
    // 0.2 .. 20 s act as the limits.
    struct Row
    {
        float decay, effective;
    };
    for (const Type type : {kPlate, kHall})
        for (const Row row : {Row{0.5f, 0.5f}, Row{3.0f, 3.0f}, Row{20.0f, 20.0f}, Row{0.05f, 0.2f}, Row{60.0f, 20.0f}})
            for (int k = 0; k < Reverb::kLines; ++k)
            {
                const double length = Reverb::lineLengths (type)[k];
                const double g = Reverb::lineGain ((float) length, row.decay);
                EXPECT_NEAR (20.0 * std::log10 (g) * row.effective / length, -60.0, 0.01)
                    << nameOf (type) << " line " << k << " decay " << row.decay;
            }
}

TEST (Reverb, MeasuredDecayOfHallAndPlateIsNearTheSetting)
{
    struct Row
    {
        Type type;
        float decay;
    };
    for (const Row row : {Row{kHall, 1.5f}, Row{kHall, 4.0f}, Row{kPlate, 0.8f}, Row{kPlate, 2.5f}})
    {
        const float seconds = 0.6f * row.decay + 0.5f; // past -25 dB with room to spare
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto ir = lowBand (impulseResponse (row.type, row.decay, seconds, channel));
            const float rt = velk::test::rt60Seconds (ir, kRate);
            EXPECT_NEAR (rt, row.decay, 0.1f * row.decay)
                << nameOf (row.type) << " " << row.decay << " s, channel " << channel;
        }
    }
}

TEST (Reverb, ShimmerAddsOctavesAboveTheInputHallAddsNone)
{
    // 440 Hz into the reverb for half a second, then the tail on its own.
    auto tail = [] (Type type)
    {
        Reverb reverb;
        reverb.prepare (kRate, 512);
        const size_t n = (size_t) (1.8f * kRate), stop = (size_t) (0.5f * kRate);
        std::vector<float> left (n, 0.0f), right (n, 0.0f);
        // Raised-cosine ends (50 ms), so the burst's own spectrum has nothing at 880 Hz.
        const size_t ramp = (size_t) (0.05f * kRate);
        for (size_t i = 0; i < stop; ++i)
        {
            const size_t edge = std::min (i, stop - 1 - i);
            const double fade = edge < ramp ? 0.5 - 0.5 * std::cos (M_PI * (double) edge / (double) ramp) : 1.0;
            left[i] = right[i] = (float) (0.2 * fade * std::sin (2.0 * M_PI * 440.0 * (double) i / kRate));
        }
        runStereo (reverb, left, right, wetOnly (type, 3.0f));
        return left;
    };
    constexpr size_t from = (size_t) (0.7f * kRate), to = (size_t) (1.7f * kRate);
    auto at = [] (const std::vector<float>& x, float hz) { return velk::test::magnitudeAtHz (x, kRate, hz, from, to); };

    const auto shimmer = tail (kShimmer), hall = tail (kHall);
    ASSERT_GT (at (hall, 440.0f), 1e-3f) << "the hall tail carries the input tone";
    ASSERT_GT (at (shimmer, 440.0f), 1e-3f);

    // The shifter returns a third of the tail an octave up into the network at
    // every sample, so the octave builds up to the tone's order of magnitude;
    // its own pass through the shifter gives the next octave.
    EXPECT_GT (at (shimmer, 880.0f) / at (shimmer, 440.0f), 0.1f);
    EXPECT_GT (at (shimmer, 1760.0f) / at (shimmer, 440.0f), 0.01f);
    // The hall is linear apart from sub-hertz line modulation: no octaves.
    EXPECT_LT (at (hall, 880.0f) / at (hall, 440.0f), 0.003f);
    EXPECT_LT (at (hall, 1760.0f) / at (hall, 440.0f), 0.003f);
}

TEST (Reverb, SpringLoopGainFollowsTheDecayWithinItsLimits)
{
    // 60 dB over the decay at about 40 ms per pass: 0.001^(0.04 / decay),
    // limited to 0.55 .. 0.97; frozen at 0.97.
    struct Row
    {
        float decay;
        bool freeze;
        double expected;
    };
    const Row rows[] = {
        {0.2f, false, 0.55},
        {0.05f, false, 0.55},
        {1.0f, false, std::pow (0.001, 0.04)},
        {3.0f, false, std::pow (0.001, 0.04 / 3.0)},
        {20.0f, false, 0.97},
        {40.0f, false, 0.97},
        {0.5f, true, 0.97},
    };
    for (const auto& row : rows)
        EXPECT_NEAR (SpringTank::loopGain (row.decay, row.freeze), row.expected, 1e-5)
            << "decay " << row.decay << (row.freeze ? " frozen" : "");

    // Within a limit, different decays make the same tank: identical tails.
    EXPECT_EQ (impulseResponse (kSpring, 0.2f, 0.5f), impulseResponse (kSpring, 0.4f, 0.5f));
    EXPECT_EQ (impulseResponse (kSpring, 10.0f, 0.5f), impulseResponse (kSpring, 20.0f, 0.5f));

    // Measured: one pass takes the 37 .. 43 ms line plus about 4 ms of chirp,
    // near the 40 ms the gain law assumes, and the feedback low-pass costs a
    // little more per pass. So 0.55 dies in about half a second, 0.97 rings for
    // many seconds, and in between the tail lasts about the decay setting.
    const float shortRt = velk::test::rt60Seconds (lowBand (impulseResponse (kSpring, 0.2f, 1.5f)), kRate);
    const float midRt = velk::test::rt60Seconds (lowBand (impulseResponse (kSpring, 3.0f, 2.5f)), kRate);
    const float longRt = velk::test::rt60Seconds (lowBand (impulseResponse (kSpring, 20.0f, 7.0f)), kRate);
    EXPECT_GT (shortRt, 0.3f);
    EXPECT_LT (shortRt, 0.7f);
    EXPECT_NEAR (midRt, 3.0f, 0.75f);
    EXPECT_GT (longRt, 5.0f);
}

TEST (Reverb, OutputDoesNotDependOnChunkBoundaries)
{
    const auto input = noise ((size_t) (0.5f * kRate), 0.5f, 12345u);
    for (const Type type : kTypes)
    {
        Settings p;
        p.type = type;
        p.mix = 0.4f;
        p.enabled = true;

        auto render = [&] (int block, const std::vector<int>& sizes)
        {
            Reverb reverb;
            reverb.prepare (kRate, block);
            std::vector<float> left (input), right (input.size());
            std::reverse_copy (input.begin(), input.end(), right.begin());
            runInChunks (reverb, left, &right, p, sizes);
            left.insert (left.end(), right.begin(), right.end());
            return left;
        };
        const auto reference = render (64, {64});
        EXPECT_EQ (render (512, {512}), reference) << nameOf (type);
        EXPECT_EQ (render (64, {1, 17, 64, 5, 33}), reference) << nameOf (type);
    }
}

TEST (Reverb, WithoutARightChannelTheLeftFeedsBothSides)
{
    const auto input = noise ((size_t) (0.3f * kRate), 0.5f, 777u);
    for (const Type type : kTypes)
    {
        Settings p;
        p.type = type;
        p.mix = 0.5f;
        p.enabled = true;

        Reverb mono, stereo;
        mono.prepare (kRate, 256);
        stereo.prepare (kRate, 256);
        std::vector<float> monoLeft (input), stereoLeft (input), stereoRight (input);
        runInChunks (mono, monoLeft, nullptr, p, {256});
        runInChunks (stereo, stereoLeft, &stereoRight, p, {256});
        EXPECT_EQ (monoLeft, stereoLeft) << nameOf (type);
        EXPECT_GT (rms (monoLeft), 0.0f);
    }
}

TEST (Reverb, PreDelayShiftsTheTailByItsTime)
{
    // Without line modulation the network is time-invariant, so a pre-delay only
    // moves the whole wet output later, by whole samples here (250 ms at most).
    struct Row
    {
        float preDelayMs;
        size_t shift;
    };
    const Row rows[] = {{0.0f, 0}, {-10.0f, 0}, {100.0f, 4800}, {250.0f, 12000}, {400.0f, 12000}};
    for (const Type type : {kPlate, kHall})
    {
        auto render = [type] (float preDelayMs)
        {
            Reverb reverb;
            reverb.prepare (kRate, 512);
            std::vector<float> left ((size_t) (0.6f * kRate), 0.0f), right (left.size(), 0.0f);
            left[0] = 1.0f;
            Settings p = wetOnly (type, 1.0f);
            p.modulation = 0.0f;
            p.preDelayMs = preDelayMs;
            runStereo (reverb, left, right, p);
            return left;
        };
        const auto direct = render (0.0f);
        ASSERT_GT (rms (direct), 1e-4f);
        for (const auto& row : rows)
        {
            const auto delayed = render (row.preDelayMs);
            EXPECT_LT (peak (delayed, 0, row.shift), 1e-9f) << row.preDelayMs << " ms: silent before";
            // Equal up to the float rounding of fractional line reads, which
            // depends on where the write positions stand.
            float worst = 0.0f;
            for (size_t i = 0; i + row.shift < delayed.size(); ++i)
                worst = std::max (worst, std::abs (delayed[i + row.shift] - direct[i]));
            EXPECT_LT (worst, 1e-3f * peak (direct)) << nameOf (type) << " " << row.preDelayMs << " ms";
        }
    }
}

TEST (Reverb, MixZeroFadesTheWetIn20MsAndTheTailKeepsRunning)
{
    // HALL with its 20 ms pre-delay, fed with noise. At `off` the mix goes to 0:
    // the dry stays, the wet gain falls as exp(-t / 20 ms), the input gate
    // closes the same way. Input stops 100 ms later; the reverb is raised again
    // 300 ms after `off`.
    const size_t n = (size_t) (1.4f * kRate), off = (size_t) (0.6f * kRate);
    const size_t inputEnd = off + (size_t) (0.1f * kRate), back = off + (size_t) (0.3f * kRate);
    const auto input = noise (n, 0.3f, 4242u);

    Settings on;
    on.type = kHall;
    on.decay = 3.0f;
    on.preDelayMs = 20.0f;
    on.mix = 0.5f;
    on.enabled = true;
    Settings quiet = on;
    quiet.mix = 0.0f;
    quiet.enabled = false;

    // Switched off and on again.
    Reverb reverb;
    reverb.prepare (kRate, 256);
    std::vector<float> left (input), right (input);
    std::fill (left.begin() + (long) inputEnd, left.end(), 0.0f);
    std::fill (right.begin() + (long) inputEnd, right.end(), 0.0f);
    const std::vector<float> dry (left);
    runStereo (reverb, left, right, on, 0, off);
    runStereo (reverb, left, right, quiet, off, back);
    runStereo (reverb, left, right, on, back);

    // Reference: always on, fed with what the closing gate lets through.
    Reverb steady;
    steady.prepare (kRate, 256);
    std::vector<float> refLeft (dry), refRight (dry);
    for (size_t i = off; i < n; ++i)
    {
        const float gate = (float) std::exp (-(double) (i - off + 1) / (0.02 * kRate));
        refLeft[i] *= gate;
        refRight[i] *= gate;
    }
    std::vector<float> refInput (refLeft);
    runStereo (steady, refLeft, refRight, on);

    std::vector<float> wet (n), refWet (n);
    for (size_t i = 0; i < n; ++i)
    {
        wet[i] = left[i] - dry[i];
        refWet[i] = refLeft[i] - refInput[i];
    }

    // Within the pre-delay the network has heard the same input, so the wet is
    // the reference wet times exp(-t / 20 ms); over 8 .. 12 ms that is about 0.61.
    const size_t a = off + (size_t) (0.008f * kRate), b = off + (size_t) (0.012f * kRate);
    EXPECT_NEAR (rms (wet, a, b) / rms (refWet, a, b), std::exp (-0.5f), 0.03f);
    // 200 ms later the output is the input.
    const size_t late = off + (size_t) (0.2f * kRate);
    EXPECT_LT (peak (wet, late, back), 1e-4f * peak (dry));
    // Raised again, the tail that kept running on silence comes back as it is.
    const size_t settled = back + (size_t) (0.3f * kRate);
    ASSERT_GT (rms (refWet, settled, n), 1e-3f);
    EXPECT_NEAR (rms (wet, settled, n) / rms (refWet, settled, n), 1.0f, 0.01f);
}
