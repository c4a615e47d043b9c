// The settings the engine hands to the echo and the reverb, and the effect chain
// as the engine runs it: buffer sizes and extreme settings.

#include "engine/Effects.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace velk;
using velk::test::EngineFixture;
using velk::test::peak;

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

// A loud chord released into the effects: every tail falls by 60 dB per decay
// time (the reverb's setting; the echo at feedback 0.5 x 0.95 loses 6.5 dB per
// 250 ms repeat, 60 dB in 2.3 s), so it passes the 400 dB down to the rest floor
// (1e-20) within 400 / 60 decay times, about 7. From there every state is
// exactly zero and so is the output: the silent paths take over, as in a fresh
// engine.
TEST (EffectChain, ALoudChordsTailReachesExactSilence)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, float>> values;
        float decaySeconds; // the longest tail's time to fall by 60 dB
    };
    const Row rows[] = {
        {"Init (HALL, ensemble)", {}, 3.0f},
        {"TAPE echo into SHIMMER",
         {{"dmode", 1.0f}, {"dmix", 0.8f}, {"dfb", 0.5f}, {"dtime", 250.0f}, {"rtype", 3.0f}, {"rdecay", 2.0f}},
         2.3f},
        {"PING echo into SPRING, grit",
         {{"dmode", 2.0f}, {"dmix", 0.8f}, {"dfb", 0.5f}, {"dtime", 250.0f}, {"rtype", 0.0f}, {"crush", 0.3f}},
         3.0f},
        {"CLEAN echo into PLATE, VOX through the drive",
         {{"dmode", 0.0f},
          {"dmix", 0.8f},
          {"dfb", 0.5f},
          {"dtime", 250.0f},
          {"rtype", 1.0f},
          {"rdecay", 2.0f},
          {"o1wave", 4.0f},
          {"fdrive", 1.0f}},
         2.3f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f (48000.0, 512);
        for (const auto& [id, value] : row.values)
            f.set (id, value);
        f.set ("volume", 6.0f);
        for (int note = 48; note < 72; note += 2)
            f.noteOn (note, 1.0f);
        f.render (48000);
        ASSERT_GT (peak (f.left), 0.3f) << "loud";
        for (int note = 48; note < 72; note += 2)
            f.noteOff (note);
        const int tail = (int) (48000.0f * (400.0f / 60.0f * row.decaySeconds + 3.0f));
        f.render (tail + 48000);

        int lastSound = 0;
        for (int i = 0; i < (int) f.left.size(); ++i)
            if (f.left[(size_t) i] != 0.0f || f.right[(size_t) i] != 0.0f)
                lastSound = i;
        EXPECT_LT (lastSound, 48000 + tail)
            << "still sounding " << (lastSound - 48000) / 48000.0 << " s after the release";
        EXPECT_GT (lastSound, 48000 + 48000) << "a tail, not a cut";

        const Engine& e = *f.engine;
        EXPECT_EQ (e.numActiveVoices(), 0);
        EXPECT_EQ (e.dcBlocker.low[0].value, 0.0f);
        EXPECT_EQ (e.dcBlocker.low[1].value, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (e.echo.tone[c].value, 0.0f);
            EXPECT_EQ (e.echo.lowCut[c].value, 0.0f);
        }
        for (float state : e.reverb.damping)
            EXPECT_EQ (state, 0.0f);
        for (const auto& state : e.reverb.lowCut)
            EXPECT_EQ (state.value, 0.0f);
    }
}
