#include "engine/Colour.h"
#include "engine/Effects.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

using namespace velk;
using velk::test::EngineFixture;
using velk::test::peak;
using velk::test::rms;

namespace
{
constexpr float kRate = 48000.0f;

// The ensemble on its own, prepared as the engine prepares it.
struct EnsembleRig
{
    EnsembleRig() { ensemble.prepare (kRate); }

    void run (float amount, float rate, std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t i = 0; i < left.size(); ++i)
            ensemble.process (amount, rate, kRate, left[i], right[i]);
    }

    Ensemble ensemble;
};

std::vector<float> sine (size_t n, double hz, float level)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = level * (float) std::sin (2.0 * M_PI * hz * (double) i / kRate);
    return x;
}
} // namespace

// ---------------------------------------------------------------- master

TEST (Master, SoftClipCurve)
{
    struct Row
    {
        float in;
        double expected;
    };
    const Row rows[] = {
        {0.0f, 0.0},
        {0.5f, 0.5 * 27.25 / 29.25},
        {1.0f, 28.0 / 36.0},
        {-1.0f, -28.0 / 36.0},
        {3.0f, 1.0},
        {10.0f, 1.0},
        {-4.0f, -1.0},
        {std::numeric_limits<float>::infinity(), 1.0},
        {-std::numeric_limits<float>::infinity(), -1.0},
    };
    for (const auto& row : rows)
        EXPECT_NEAR (softClip (row.in), row.expected, 1e-6) << row.in;
    EXPECT_TRUE (std::isnan (softClip (std::numeric_limits<float>::quiet_NaN())));
}

TEST (Master, FullScaleSineAtPlus12DbIsARoundedSquareWithinOne)
{
    const float gain = std::pow (10.0f, 12.0f / 20.0f); // about 3.981
    auto left = sine (4800, 100.0, 1.0f), right = sine (4800, 150.0, -1.0f);
    const float outPeak = masterStage (left.data(), right.data(), (int) left.size(), gain, gain);

    EXPECT_FLOAT_EQ (outPeak, 1.0f);
    EXPECT_LE (peak (left), 1.0f);
    EXPECT_LE (peak (right), 1.0f);
    // |3.98 sin| passes 3 (exactly +-1 out) over 1 - (2/pi) asin(3 / 3.98) = 45.6 % of a cycle.
    size_t flat = 0;
    for (float v : left)
        flat += std::abs (v) == 1.0f ? 1 : 0;
    EXPECT_NEAR ((double) flat / (double) left.size(), 0.456, 0.01);

    // Quiet material passes at the gain: -6 dB of 0.1 is about 0.0501.
    std::vector<float> l (1, 0.1f), r (1, -0.1f);
    masterStage (l.data(), r.data(), 1, std::pow (10.0f, -6.0f / 20.0f), std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_NEAR (l[0], 0.0501f, 2e-4f);
    EXPECT_NEAR (r[0], -0.0501f, 2e-4f);
}

TEST (Master, OutputPeakFallsByATenthPerCallInSilence)
{
    EngineFixture f;
    f.set ("dmix", 0.0f);
    f.set ("rmix", 0.0f);
    f.engine->outputPeak = 1.0f;
    float left[64], right[64];
    f.engine->process (left, right, 64);
    EXPECT_FLOAT_EQ (f.engine->outputPeak, 0.9f);
    f.engine->process (left, right, 0); // an empty stretch decays it too
    EXPECT_FLOAT_EQ (f.engine->outputPeak, 0.81f);
    for (int k = 0; k < 300; ++k)
        f.engine->process (left, right, 64);
    EXPECT_GE (f.engine->outputPeak, 0.0f);
    EXPECT_LT (f.engine->outputPeak, 1e-12f);
}

TEST (Master, ANonFiniteVoiceSumSilencesVoicesAndLeavesTheTails)
{
    // A NaN velocity amount turns every sounding voice's output into NaN.
    struct Row
    {
        const char* what;
        float dmix, rmix;
    };
    for (const Row row : {Row{"effects off", 0.0f, 0.0f}, Row{"echo on", 0.6f, 0.0f}, Row{"reverb on", 0.0f, 0.6f}})
    {
        EngineFixture f (48000.0, 256);
        f.set ("dmix", row.dmix);
        f.set ("dfb", 0.6f);
        f.set ("rmix", row.rmix);
        f.set ("ens", 0.0f); // no chorus memory of the notes after the guard
        f.noteOn (60);
        f.noteOn (64);
        f.render (256);
        ASSERT_EQ (f.engine->numActiveVoices(), 2) << row.what;

        // A loud burst straight into the tails, with the settings the engine uses.
        Engine& e = *f.engine;
        std::vector<float> burstL = sine (256, 300.0, 0.5f), burstR = burstL;
        e.echo.process (burstL.data(), burstR.data(), 256, echoSettings (e.params, e.delayMs()));
        e.reverb.run (burstL.data(), burstR.data(), 256, reverbSettings (e.params));

        f.set ("avel", std::numeric_limits<float>::quiet_NaN());
        f.clearOutput();
        f.render (1);
        EXPECT_EQ (e.numActiveVoices(), 0) << row.what << ": every voice stops at once";
        f.set ("avel", 0.0f);
        f.render (48000);

        EXPECT_TRUE (velk::test::allFinite (f.left) && velk::test::allFinite (f.right)) << row.what;
        if (row.dmix == 0.0f && row.rmix == 0.0f)
        {
            EXPECT_EQ (f.left[0], 0.0f) << row.what;
            EXPECT_EQ (peak (f.left), 0.0f) << row.what;
            EXPECT_EQ (peak (f.right), 0.0f) << row.what;
        }
        if (row.dmix > 0.0f)
        {
            // The notes (echo samples 0 .. 255) and the burst (256 .. 511) went in
            // before the guard at 512: their echo (1/8 at 120 bpm = 12000
            // samples, + 2) comes back at 11490 .. 12002 here, nothing before.
            EXPECT_EQ (peak (f.left, 0, 11488), 0.0f) << row.what;
            EXPECT_GT (peak (f.left, 11746, 12002), 0.05f) << row.what << ": echo repeat";
        }
        if (row.rmix > 0.0f)
        {
            EXPECT_GT (rms (f.left, 0, 4800), 1e-3f) << row.what << ": reverb tail";
        }
    }
}

// ---------------------------------------------------------------- colour

TEST (Colour, GritHoldLengths)
{
    // A new sample every 1 + 14 crush^2 samples, the fraction carried over:
    // 15 at 1, alternately 4 and 5 at 0.5, 1 or 2 (1.875 on average) at 0.25.
    struct Row
    {
        float crush;
        double hold;
    };
    for (const Row row : {Row{1.0f, 15.0}, Row{0.5f, 4.5}, Row{0.25f, 1.875}, Row{0.8f, 9.96}})
    {
        Grit g{0.0f, {-100.0f, 100.0f}}; // off the ramp: marks "nothing taken yet"
        std::vector<size_t> taken;       // input index behind each new output value
        for (size_t i = 0; i < 600; ++i)
        {
            float l = 0.0625f * (float) i, r = -l; // a ramp on the coarsest grid: every sample distinct
            g.process (row.crush, l, r);
            if (l == -100.0f)
                continue;
            const size_t from = (size_t) std::lround (l / 0.0625f);
            ASSERT_LE (from, i);
            if (taken.empty() || from != taken.back())
                taken.push_back (from);
            EXPECT_FLOAT_EQ (r, -l);
        }
        ASSERT_GT (taken.size(), 30u) << row.crush;
        std::set<size_t> lengths;
        for (size_t k = 1; k < taken.size(); ++k)
            lengths.insert (taken[k] - taken[k - 1]);
        EXPECT_EQ (*lengths.begin(), (size_t) std::floor (row.hold)) << row.crush;
        EXPECT_EQ (*lengths.rbegin(), (size_t) std::ceil (row.hold)) << row.crush;
        const double average = (double) (taken.back() - taken.front()) / (double) (taken.size() - 1);
        EXPECT_NEAR (average, row.hold, 0.05) << row.crush;
        EXPECT_EQ (taken.front() + 1, (size_t) std::ceil (row.hold)) << "first new sample after one hold";
    }

    // At 0.5 the pattern is exactly 4, 5, 4, 5, ...
    Grit g;
    std::vector<size_t> changes;
    float previous = 0.0f;
    for (size_t i = 0; i < 60; ++i)
    {
        float l = 0.0625f * (float) (i + 1), r = l;
        g.process (0.5f, l, r);
        if (l != previous)
            changes.push_back (i);
        previous = l;
    }
    for (size_t k = 1; k < changes.size(); ++k)
        EXPECT_EQ (changes[k] - changes[k - 1], k % 2 == 1 ? 4u : 5u) << k;
}

TEST (Colour, GritQuantiserGrid)
{
    // Grid 2^(11 crush - 15); nearest step, halves away from zero.
    struct Row
    {
        float crush, in;
        double expected;
    };
    const double q05 = std::pow (2.0, 9.5);
    const Row rows[] = {
        {1.0f, 0.03125f, 0.0625},
        {1.0f, -0.03125f, -0.0625},
        {1.0f, 0.03f, 0.0},
        {1.0f, 0.7f, 11.0 / 16.0},
        {1.0f, -0.72f, -12.0 / 16.0},
        {0.5f, 0.5f, std::round (0.5 * q05) / q05},
        {0.5f, -0.3f, std::round (-0.3 * q05) / q05},
        {0.01f, 0.3f, std::round (0.3 * std::pow (2.0, 14.89)) / std::pow (2.0, 14.89)},
    };
    for (const auto& row : rows)
    {
        Grit g;
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < 16; ++k) // longer than the longest hold: the input has been taken
        {
            l = r = row.in;
            g.process (row.crush, l, r);
        }
        EXPECT_NEAR (l, row.expected, 1e-6) << "crush " << row.crush << " in " << row.in;
    }
}

TEST (Colour, OffSettingsPassAudioUnchanged)
{
    const auto input = sine (2000, 330.0, 0.8f);
    for (const float crush : {0.0f, 0.001f})
    {
        Grit g{3.0f, {0.25f, -0.25f}};
        for (float x : input)
        {
            float l = x, r = -x;
            g.process (crush, l, r);
            ASSERT_EQ (l, x) << crush;
            ASSERT_EQ (r, -x) << crush;
        }
        EXPECT_EQ (g.counter, 3.0f) << "nothing counts while off";
    }
    for (const float amount : {0.0f, 0.0005f})
    {
        EnsembleRig rig;
        std::vector<float> left (input), right (input);
        rig.run (amount, 0.6f, left, right);
        EXPECT_EQ (left, input) << amount;
        EXPECT_EQ (right, input) << amount;
        EXPECT_EQ (rig.ensemble.lines[0].writePos, 0) << "buffers and phases rest while off";
        EXPECT_EQ (rig.ensemble.phase[0], 0.0f);
    }
}

TEST (Colour, EnsembleMakesAMonoInputWide)
{
    EnsembleRig rig;
    const size_t n = 48000;
    std::vector<float> left = sine (n, 440.0, 0.5f), right = left;
    rig.run (0.35f, 0.6f, left, right);

    std::vector<float> difference (n);
    for (size_t i = 0; i < n; ++i)
        difference[i] = left[i] - right[i];
    // The two reads are a quarter cycle apart, 1.44 ms deep: the channels differ
    // by a good part of the wet (0.2625 of it).
    EXPECT_GT (rms (difference, 4800), 0.05f * rms (left, 4800));
    EXPECT_NEAR (rms (left, 4800) / rms (right, 4800), 1.0f, 0.1f);
}

TEST (Colour, EnsembleDelaysStayBetween6And12Ms)
{
    // At full amount the delay swings 9 +- 3.18 ms (depth 3 ms, fast part 6 %):
    // an impulse comes back only inside that window, on both sides.
    for (const float phase0 : {0.0f, 0.25f, 0.5f, 0.75f})
    {
        EnsembleRig rig;
        rig.ensemble.phase[0] = phase0;
        std::vector<float> left (1200, 0.0f), right (1200, 0.0f);
        left[0] = right[0] = 1.0f;
        rig.run (1.0f, 0.6f, left, right);

        EXPECT_FLOAT_EQ (left[0], 1.0f - 0.35f) << "dry part";
        const size_t early = (size_t) (0.00582f * kRate), late = (size_t) (0.01218f * kRate) + 2;
        for (const auto* x : {&left, &right})
        {
            EXPECT_EQ (peak (*x, 1, early), 0.0f) << phase0;
            EXPECT_EQ (peak (*x, late), 0.0f) << phase0;
            EXPECT_GT (peak (*x, early, late), 0.1f) << phase0;
        }
    }
}

TEST (Colour, EngineRunsGritAndEnsembleOnTheVoiceSum)
{
    // One centred voice, no echo or reverb: what grit and ensemble do shows
    // straight through the master stage (constant gain, monotonic limiter).
    auto play = [] (float crush, float ens)
    {
        EngineFixture f;
        f.set ("dmix", 0.0f);
        f.set ("rmix", 0.0f);
        f.set ("unison", 0.0f);
        f.set ("crush", crush);
        f.set ("ens", ens);
        f.noteOn (57);
        f.render (9600);
        return f;
    };

    // Grit at 1 holds every new sample for 15 samples.
    const auto gritty = play (1.0f, 0.0f);
    // Runs between changes, after the first change; two equal captures in a
    // row make a run of 30.
    std::set<size_t> runs;
    size_t start = 0;
    for (size_t i = 4801; i < gritty.left.size(); ++i)
        if (gritty.left[i] != gritty.left[i - 1])
        {
            if (start > 0)
                runs.insert (i - start);
            start = i;
        }
    ASSERT_FALSE (runs.empty()) << "the note sounds";
    EXPECT_EQ (*runs.begin(), 15u);
    for (size_t run : runs)
        EXPECT_EQ (run % 15, 0u) << run;

    // The ensemble turns the centred voice into two different channels.
    auto width = [] (const EngineFixture& f)
    {
        std::vector<float> d (f.left.size());
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = f.left[i] - f.right[i];
        return rms (d, 4800) / std::max (rms (f.left, 4800), 1e-9f);
    };
    const auto dry = play (0.0f, 0.0f), chorus = play (0.0f, 1.0f);
    EXPECT_GT (rms (dry.left, 4800), 1e-3f) << "the note sounds";
    EXPECT_GT (width (chorus), 0.05f);
    EXPECT_GT (width (chorus), 10.0f * width (dry));
}

// ---------------------------------------------------------------- settings handed to the echo and reverb

TEST (EffectSettings, EchoTimeFollowsSyncAndTempo)
{
    struct Row
    {
        float dsync, bpm, dtime;
        float expected;
    };
    const Row rows[] = {
        {3.0f, 120.0f, 375.0f, 250.0f},        // 1/8 at the default tempo
        {2.0f, 120.0f, 375.0f, 750.0f},        // 1/4D
        {1.0f, 100.0f, 375.0f, 600.0f},        // 1/4
        {4.0f, 120.0f, 375.0f, 375.0f},        // 1/8D
        {5.0f, 120.0f, 375.0f, 500.0f / 3.0f}, // 1/8T
        {6.0f, 90.0f, 375.0f, 500.0f / 3.0f},  // 1/16
        {7.0f, 120.0f, 375.0f, 1000.0f},       // 1/2
        {7.0f, 40.0f, 375.0f, 2400.0f},        // 3000 ms, limited
        {2.0f, 21.0f, 375.0f, 2400.0f},        // 4286 ms, limited
        {0.0f, 120.0f, 480.0f, 480.0f},        // FREE: the time knob
        {0.0f, 60.0f, 20.0f, 20.0f},
    };
    EngineFixture f;
    for (const auto& row : rows)
    {
        f.set ("dsync", row.dsync);
        f.set ("dtime", row.dtime);
        f.engine->bpm = row.bpm;
        EXPECT_NEAR (f.engine->delayMs(), row.expected, 1e-3f) << "dsync " << row.dsync << " at " << row.bpm << " bpm";
    }
}

TEST (EffectSettings, ChoicesMapToTheirModes)
{
    using tinmoor::echo::Mode;
    EngineFixture f;
    struct Row
    {
        float dmode;
        Mode mode;
        float wow;
    };
    // Out of range, the last mode: PING.
    for (const Row row : {Row{0.0f, Mode::Clean, 0.0f}, Row{1.0f, Mode::Tape, 0.35f}, Row{2.0f, Mode::Ping, 0.0f},
                          Row{2.9f, Mode::Ping, 0.0f}, Row{5.0f, Mode::Ping, 0.0f}, Row{-1.0f, Mode::Ping, 0.0f}})
    {
        f.set ("dmode", row.dmode);
        const auto e = echoSettings (f.engine->params, 300.0f);
        EXPECT_EQ (e.mode, row.mode) << row.dmode;
        EXPECT_EQ (e.wow, row.wow) << row.dmode;
    }

    f.set ("dfb", 1.0f);
    f.set ("dmix", 0.8f);
    auto e = echoSettings (f.engine->params, 300.0f);
    EXPECT_FLOAT_EQ (e.feedback, 0.95f);
    EXPECT_FLOAT_EQ (e.mix, 0.4f) << "half the knob: dry stays at unity, wet at the knob's level";
    EXPECT_TRUE (e.active);
    f.set ("dmix", 0.001f);
    EXPECT_FALSE (echoSettings (f.engine->params, 300.0f).active);

    // Out of range, the network's hall.
    using tinmoor::reverb::Type;
    for (const auto& [rtype, type] :
         {std::pair{0.0f, Type::spring}, std::pair{1.0f, Type::plate}, std::pair{2.0f, Type::hall},
          std::pair{3.0f, Type::shimmer}, std::pair{7.0f, Type::hall}, std::pair{-1.0f, Type::hall}})
    {
        f.set ("rtype", rtype);
        EXPECT_EQ (reverbSettings (f.engine->params).type, type) << rtype;
    }
    f.set ("rtype", 3.0f);
    f.set ("rmix", 0.001f);
    EXPECT_FALSE (reverbSettings (f.engine->params).enabled);
    f.set ("rmix", 0.6f);
    const auto r = reverbSettings (f.engine->params);
    EXPECT_TRUE (r.enabled);
    EXPECT_FLOAT_EQ (r.mix, 0.3f);
    EXPECT_FLOAT_EQ (r.width, 1.2f);
    EXPECT_FLOAT_EQ (r.lowCutHz, 110.0f);
    EXPECT_FLOAT_EQ (r.modulation, 0.35f);
}

// The buffers prepare makes hold what the effects read at their extremes, at
// every rate a host may choose, without waste: the echo's longest time (2.5 s, a
// dotted quarter at the slowest tempo) with the deepest wow (2.4 ms) and the read
// offset; the ensemble's widest swing (9 ms around, 3 ms and its fast part more);
// the reverb runs in chunks no longer than the block.
TEST (EffectChain, PrepareSizesTheBuffersForTheirLongestReads)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int block : {64, 512, 2048})
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, block " + std::to_string (block));
            EngineFixture f (rate, block);
            const Engine& e = *f.engine;
            const double echoNeeds = (2.5 + 0.0024) * rate + 4.0;
            for (const auto& line : e.echo.lines)
            {
                EXPECT_GE (line.size(), echoNeeds);
                EXPECT_LE (line.size(), 1.1 * echoNeeds) << "no more than a tenth to spare";
            }
            const double ensembleNeeds = (0.009 + 0.003 * 1.06) * rate + 2.0;
            for (const auto& line : e.ensemble.lines)
            {
                EXPECT_GE (line.size(), ensembleNeeds);
                EXPECT_LE (line.size(), 0.1 * rate) << "no more than 100 ms";
            }
            EXPECT_GE (e.reverb.chunkSize(), 1);
            EXPECT_LE (e.reverb.chunkSize(), block);
        }
}

// Dense, loud playing through the engine's own chain (voices, colour, echo,
// reverb, master) at the effects' extremes: feedback 1, decay 20 s, both mixes 1,
// +12 dB. Every echo mode with every reverb type stays finite and within the
// limiter's ceiling, and keeps sounding (the loops neither die nor run away).
TEST (EffectChain, EveryEchoAndReverbStaysFiniteAndWithinOneAtExtremeSettings)
{
    for (int dmode = 0; dmode < 3; ++dmode)
        for (int rtype = 0; rtype < 4; ++rtype)
        {
            SCOPED_TRACE ("dmode " + std::to_string (dmode) + " rtype " + std::to_string (rtype));
            EngineFixture f (48000.0, 480);
            f.set ("o1wave", 0.0f); // saws with four unison copies, noise and drive: dense and loud
            f.set ("o2wave", 0.0f);
            f.set ("unison", 3.0f);
            f.set ("noise", 1.0f);
            f.set ("fdrive", 1.0f);
            f.set ("cutoff", 20000.0f);
            f.set ("crush", 0.5f);
            f.set ("ens", 1.0f);
            f.set ("dmode", (float) dmode);
            f.set ("dfb", 1.0f);
            f.set ("dtone", 1.0f);
            f.set ("dmix", 1.0f);
            f.set ("dsync", 6.0f); // 1/16: many passes through the loop
            f.set ("rtype", (float) rtype);
            f.set ("rdecay", 20.0f);
            f.set ("rtone", 1.0f);
            f.set ("rmix", 1.0f);
            f.set ("volume", 12.0f);
            for (int note = 40; note < 64; note += 2)
                f.noteOn (note);
            f.render (48000 * 3);
            for (int note = 40; note < 64; note += 2)
                f.noteOff (note);
            f.render (48000 * 3);

            bool finite = true;
            for (size_t i = 0; i < f.left.size(); ++i)
                finite = finite && std::isfinite (f.left[i]) && std::isfinite (f.right[i]);
            EXPECT_TRUE (finite);
            EXPECT_LE (peak (f.left), 1.0f);
            EXPECT_LE (peak (f.right), 1.0f);
            // Three seconds after the last key the loops still ring, and loudly.
            const std::vector<float> lastSecond (f.left.end() - 48000, f.left.end());
            EXPECT_GT (peak (lastSecond), 0.05f);
        }
}
