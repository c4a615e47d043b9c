// Envelopes and the shared LFO, observed through the engine: envelope levels
// and stages of the voice it plays, the LFO's state, and the pitch of a sine
// under vibrato.

#include "tests/engine/VoiceTestSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

using namespace velk;
using namespace velk::test;

namespace
{
// Renders one sample at a time until `done` holds for voice 0; returns how many
// samples that took (limit + 1 when it never held).
int samplesUntil (EngineFixture& f, const std::function<bool (const Voice&)>& done, int limit)
{
    for (int n = 1; n <= limit; ++n)
    {
        f.render (1);
        if (done (f.engine->voice (0)))
            return n;
    }
    return limit + 1;
}

// Average deviation from A440 in semitones of a rendered note 69 between two times.
float deviationSemitones (const EngineFixture& f, double fromSeconds, double toSeconds)
{
    const float hz = estimatePitchHz (f.left, (float) f.sampleRate, (size_t) (fromSeconds * f.sampleRate),
                                      (size_t) (toSeconds * f.sampleRate));
    return 12.0f * std::log2 (hz / 440.0f);
}
} // namespace

// Each segment is a one-pole aimed past its end point so that it ends after
// exactly its knob time: attack 0 -> 1, decay 1 -> sustain 0, release 1 -> 0.
TEST (Envelope, SegmentsTakeTheirKnobTimes)
{
    enum Segment
    {
        attack,
        decay,
        release
    };
    struct Row
    {
        const char* what;
        Segment segment;
        float seconds;
    };
    const Row rows[] = {
        {"attack 1 ms (the minimum)", attack, 0.001f},
        {"attack 10 ms", attack, 0.01f},
        {"attack 250 ms", attack, 0.25f},
        {"decay to sustain 0, 50 ms", decay, 0.05f},
        {"decay to sustain 0, 300 ms", decay, 0.3f},
        {"release from 1, 50 ms", release, 0.05f},
        {"release from 1, 500 ms", release, 0.5f},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f (48000.0, 1);
        plainSine (f);
        f.set ("aa", row.segment == attack ? row.seconds : 0.001f);
        f.set ("ad", row.segment == decay ? row.seconds : 0.1f);
        f.set ("as", row.segment == decay ? 0.0f : 1.0f);
        f.set ("ar", row.segment == release ? row.seconds : 0.1f);
        f.noteOn (69);

        const int expected = (int) std::lround (row.seconds * 48000.0);
        const int limit = 2 * expected + 100;
        int measured = 0;
        switch (row.segment)
        {
            case attack:
                measured = samplesUntil (
                    f, [] (const Voice& v) { return v.ampEnv.stage != Envelope::Attack; }, limit);
                EXPECT_EQ (f.engine->voice (0).ampEnv.level, 1.0f);
                break;
            case decay:
                samplesUntil (
                    f, [] (const Voice& v) { return v.ampEnv.stage == Envelope::Decay; }, 1000);
                measured = samplesUntil (
                    f, [] (const Voice& v) { return v.ampEnv.stage != Envelope::Decay; }, limit);
                EXPECT_EQ (f.engine->voice (0).ampEnv.stage, Envelope::Sustain);
                EXPECT_EQ (f.engine->voice (0).ampEnv.level, 0.0f);
                break;
            case release:
                // Sustain 1: the decay ends at once and the level holds at 1.
                samplesUntil (
                    f, [] (const Voice& v) { return v.ampEnv.stage == Envelope::Sustain; }, 1000);
                EXPECT_EQ (f.engine->voice (0).ampEnv.level, 1.0f);
                f.noteOff (69);
                measured = samplesUntil (
                    f, [] (const Voice& v) { return v.ampEnv.level == 0.0f; }, limit);
                break;
        }
        // One sample, plus the rounding of a float coefficient near 1 over long segments.
        EXPECT_NEAR (measured, expected, 1.0 + 1.0e-4 * expected);
    }
}

// The release segment ends after its knob time; the voice sounds on while the
// declicked output, which lags the segment, falls below -100 dB, and is freed in
// that sample.
TEST (Envelope, VoiceIsFreedInTheSampleItsAmplitudeOutputFallsSilent)
{
    EngineFixture f (48000.0, 1);
    plainSine (f);
    f.set ("fs", 0.6f);
    f.set ("ar", 0.02f);
    f.set ("fr", 2.0f); // the filter envelope would outlast the amplitude envelope
    f.noteOn (69);
    f.render (4800);
    f.noteOff (69);

    auto v = [&] { return f.engine->voice (0); };
    int endedAt = -1, freedAt = -1;
    for (int n = 1; n <= 2000 && freedAt < 0; ++n)
    {
        f.render (1);
        ASSERT_EQ (v().active, v().ampEnv.stage != Envelope::Idle) << "sample " << n;
        if (endedAt < 0 && v().ampEnv.level == 0.0f)
            endedAt = n;
        if (! v().active)
            freedAt = n;
    }
    EXPECT_NEAR (endedAt, 960, 1);
    EXPECT_EQ (v().ampEnv.output, 0.0f);

    // The segment is x = -0.0001 + A c^n with c = exp (-ln 10001 / 960). A one-pole
    // y += (x - y) a settles on y = -0.0001 + A c^n a c / (c - 1 + a), so where x
    // reaches 0 the output trails it by lag = 0.0001 (1 - c) (1 - a) / (a - (1 - c));
    // from there it falls by (1 - a) a sample to 1e-5.
    const double c = std::exp (-std::log (10001.0) / 960.0);
    const double a = 1.0 - std::exp (-1.0 / (kDeclickSeconds * 48000.0));
    const double lag = 1.0e-4 * (1.0 - c) * (1.0 - a) / (a - (1.0 - c));
    EXPECT_NEAR (freedAt, 960 + std::log (lag / kDeclickSilence) / -std::log (1.0 - a), 2.0);
    EXPECT_EQ (v().filterEnv.stage, Envelope::Idle);
    EXPECT_EQ (v().filterEnv.level, 0.0f);
    for (float s : v().filterState)
        EXPECT_EQ (s, 0.0f);

    // Sounding up to the end of the release, silent from the sample it ended in.
    const size_t end = f.left.size();
    EXPECT_GT (peak (f.left, end - 200, end - 100), 0.0f);
    f.render (480);
    EXPECT_LT (peak (undoDcBlocker (f.left, 48000.0f), end - 1), 1.0e-6f);
    EXPECT_LT (peak (undoDcBlocker (f.right, 48000.0f), end - 1), 1.0e-6f);
}

TEST (Envelope, ReleaseDuringTheAttackStartsFromTheLevelReached)
{
    const double sr = 48000.0, attack = 0.1, release = 0.2;
    EngineFixture f (sr, 1);
    plainSine (f);
    f.set ("aa", (float) attack);
    f.set ("ar", (float) release);
    f.noteOn (69);
    f.render (960); // 20 ms into a 100 ms attack

    // Attack: 1.3 (1 - exp(-ln(1.3 / 0.3) t / attack)); release: exponential
    // toward -0.0001 that would take the release time from 1.
    const double reached = 1.3 * (1.0 - std::exp (-std::log (1.3 / 0.3) * 0.02 / attack));
    auto v = [&] { return f.engine->voice (0); };
    ASSERT_EQ (v().ampEnv.stage, Envelope::Attack);
    EXPECT_NEAR (v().ampEnv.level, reached, 1.0e-4);

    const float before = rms (f.left, 960 - 218, 960); // two cycles of 440 Hz
    f.noteOff (69);
    f.render (1);
    EXPECT_EQ (v().ampEnv.stage, Envelope::Release);
    EXPECT_LT (v().ampEnv.level, reached);
    EXPECT_GT (v().ampEnv.level, reached * 0.995);

    const double expected = release * sr * std::log ((reached + 1.0e-4) / 1.0e-4) / std::log (10001.0);
    const int remaining = samplesUntil (
        f, [] (const Voice& voice) { return voice.ampEnv.level == 0.0f; }, 48000);
    EXPECT_NEAR (remaining + 1, expected, 2.0);

    // No jump in loudness at the release: the two cycles after it are about as loud as the two before.
    EXPECT_NEAR (rms (f.left, 960, 960 + 218) / before, 1.0f, 0.1f);
}

TEST (Envelope, SustainKnobGlidesWhileHeld)
{
    EngineFixture f (48000.0, 1);
    plainSine (f);
    f.noteOn (69);
    f.render (2400);
    auto v = [&] { return f.engine->voice (0); };
    ASSERT_EQ (v().ampEnv.stage, Envelope::Sustain);
    ASSERT_EQ (v().ampEnv.level, 1.0f);

    f.set ("as", 0.5f);
    f.set ("fs", 0.2f);
    f.render (1); // 0.2 % of the distance per sample
    EXPECT_NEAR (v().ampEnv.level, 1.0 - 0.5 * 0.002, 1.0e-6);
    EXPECT_NEAR (v().filterEnv.level, 1.0 - 0.8 * 0.002, 1.0e-6);

    f.render (999);
    EXPECT_NEAR (v().ampEnv.level, 0.5 + 0.5 * std::pow (0.998, 1000), 1.0e-4);
    EXPECT_NEAR (v().filterEnv.level, 0.2 + 0.8 * std::pow (0.998, 1000), 1.0e-4);
    EXPECT_EQ (v().ampEnv.stage, Envelope::Sustain);
}

// A note played at 44.1, 48 and 96 kHz: the same pitch and the same attack time in seconds.
TEST (Envelope, PitchAndTimingDoNotDependOnTheSampleRate)
{
    for (double sr : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (sr);
        EngineFixture f (sr, 1);
        plainSine (f);
        f.set ("aa", 0.02f);
        f.set ("ar", 0.05f);
        f.noteOn (69);
        const int attack = samplesUntil (
            f, [] (const Voice& v) { return v.ampEnv.stage != Envelope::Attack; }, (int) sr);
        EXPECT_NEAR (attack, 0.02 * sr, 1.0);

        f.render ((int) (0.3 * sr));
        const float hz = estimatePitchHz (f.left, (float) sr, (size_t) (0.05 * sr), f.left.size());
        EXPECT_NEAR (1200.0 * std::log2 (hz / 440.0), 0.0, 0.1); // cents

        f.noteOff (69);
        const int release = samplesUntil (
            f, [] (const Voice& v) { return v.ampEnv.level == 0.0f; }, (int) sr);
        EXPECT_NEAR (release, 0.05 * sr, 1.0);
    }
}

// Rate from the lsync note value at the tempo (beats per cycle: 1/1 = 4, 1/4 = 1,
// triplets 2/3 of the plain value, dotted 3/2), or lrate when FREE.
TEST (Lfo, RateFollowsSyncAndTempo)
{
    struct Row
    {
        const char* what;
        float lsync, bpm, lrate, hz;
    };
    const Row rows[] = {
        {"FREE uses the rate knob", 0, 120, 3.3f, 3.3f},
        {"1/1 at 120", 1, 120, 17, 0.5f},
        {"1/2 at 120", 2, 120, 17, 1.0f},
        {"1/4 at 120", 3, 120, 17, 2.0f},
        {"1/8 at 120", 4, 120, 17, 4.0f},
        {"1/16 at 90", 5, 90, 17, 6.0f},
        {"1/4T at 120", 6, 120, 17, 3.0f},
        {"1/8T at 150", 7, 150, 0.05f, 7.5f},
        {"1/8D at 120", 8, 120, 17, 8.0f / 3.0f},
        {"1/4 at 60", 3, 60, 17, 1.0f},
        {"beyond the table: the last note value", 12, 120, 17, 8.0f / 3.0f},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f;
        f.set ("lsync", row.lsync);
        f.set ("lrate", row.lrate);
        f.engine->bpm = row.bpm;
        EXPECT_NEAR (f.engine->lfoRateHz(), row.hz, row.hz * 1.0e-5);

        // The phase really advances at that rate: 0.1 s is less than one cycle for every row.
        f.render (1);
        const double start = f.engine->lfoPhase;
        f.render (4800);
        const double advanced = f.engine->lfoPhase - start;
        EXPECT_NEAR (advanced - std::floor (advanced), row.hz * 0.1, 1.0e-3);
    }
}

// The vibrato depth (lfoFade x LFO x depth) grows linearly from 0 to full over
// ldelay after the note-on; at or below 10 ms it is full at once. LFO: a square
// at 0.05 Hz, which holds +1 for the first 10 s; depth 2 semitones (lpitch 1).
TEST (Lfo, FadesInOverTheDelay)
{
    struct Row
    {
        float ldelay;
        double from, to; // window, seconds after the note-on
        float semitones; // expected mean deviation in the window
    };
    const Row rows[] = {
        {0.5f, 0.2, 0.3, 1.0f},     {0.5f, 0.6, 0.8, 2.0f},    {2.0f, 0.4, 0.6, 0.5f},
        {0.01f, 0.005, 0.05, 2.0f}, {0.0f, 0.005, 0.05, 2.0f},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "ldelay " << row.ldelay << " window " << row.from);
        EngineFixture f;
        plainSine (f);
        f.set ("lshape", 3.0f);
        f.set ("lrate", 0.05f);
        f.set ("lpitch", 1.0f);
        f.set ("ldelay", row.ldelay);
        f.noteOn (69);
        EXPECT_EQ (f.engine->voice (0).lfoFade, row.ldelay > 0.01f ? 0.0f : 1.0f);
        f.render ((int) (row.to * 48000.0) + 10);
        EXPECT_NEAR (deviationSemitones (f, row.from, row.to), row.semitones, 0.03f);
    }
}

TEST (Lfo, SampleAndHoldTakesOneNewValuePerCycle)
{
    // 10 Hz at 48 kHz: 4800 samples per cycle.
    for (float shape : {4.0f, 0.0f}) // the held value moves on whatever the shape
    {
        SCOPED_TRACE (shape);
        EngineFixture f (48000.0, 1);
        f.set ("lshape", shape);
        f.set ("lrate", 10.0f);

        std::uint32_t r = 0x9E3779B9u; // the generator's state at construction
        std::vector<int> changes;
        std::vector<float> values;
        float held = f.engine->lfoHeld;
        for (int n = 1; n <= 50400; ++n)
        {
            f.render (1);
            if (f.engine->lfoHeld != held)
            {
                held = f.engine->lfoHeld;
                changes.push_back (n);
                r ^= r << 13;
                r ^= r >> 17;
                r ^= r << 5;
                EXPECT_FLOAT_EQ (held, (float) r / 2147483648.0f - 1.0f);
            }
            values.push_back (f.engine->lfoValue);
        }

        ASSERT_EQ (changes.size(), 10u);
        EXPECT_NEAR (changes[0], 4800, 2);
        for (size_t k = 1; k < changes.size(); ++k)
            EXPECT_NEAR (changes[k] - changes[k - 1], 4800, 2);

        if (shape == 4.0f)
        {
            // The output reaches each new value through a one-pole of 5 % per sample.
            float expectedHeld = 0.0f;
            std::uint32_t g = 0x9E3779B9u;
            for (size_t k = 0; k + 1 < changes.size(); ++k)
            {
                const float prev = expectedHeld;
                g ^= g << 13;
                g ^= g >> 17;
                g ^= g << 5;
                expectedHeld = (float) g / 2147483648.0f - 1.0f;
                const size_t at = (size_t) changes[k] - 1; // index of the sample the change happened in
                const float moved10 = (values[at + 9] - prev) / (expectedHeld - prev);
                EXPECT_NEAR (moved10, 1.0 - std::pow (0.95, 10), 1.0e-3);
                EXPECT_NEAR (values[at + 199], expectedHeld, 1.0e-3);
            }
        }
    }
}

// Depth V = 2 lpitch^2 + 0.6 x mod wheel semitones. A square LFO at 0.5 Hz
// holds +1 for the first second and -1 for the next.
TEST (Lfo, VibratoDepthFromPitchKnobAndModWheel)
{
    struct Row
    {
        float lpitch, modWheel, semitones;
    };
    const Row rows[] = {{1.0f, 0.0f, 2.0f}, {0.5f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.6f},
                        {1.0f, 1.0f, 2.6f}, {0.5f, 0.5f, 0.8f}, {0.0f, 0.0f, 0.0f}};

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "lpitch " << row.lpitch << " wheel " << row.modWheel);
        EngineFixture f;
        plainSine (f);
        f.set ("lshape", 3.0f);
        f.set ("lrate", 0.5f);
        f.set ("lpitch", row.lpitch);
        f.engine->modWheel = row.modWheel;
        f.noteOn (69);
        f.render (96000);
        EXPECT_NEAR (deviationSemitones (f, 0.2, 0.9), row.semitones, 0.005f);
        EXPECT_NEAR (deviationSemitones (f, 1.2, 1.9), -row.semitones, 0.005f);
    }
}

// A call like the last one makes nothing anew, so each input of a call must
// count: changed between two small blocks after a long run of equal ones, each
// moves the sound.
TEST (Engine, EachInputChangedBetweenSmallBlocksTakesEffect)
{
    struct Row
    {
        const char* name;
        std::function<void (Engine&)> change;
    };
    const Row rows[] = {
        {"mod wheel", [] (Engine& e) { e.modWheel = 1.0f; }},
        {"pitch bend", [] (Engine& e) { e.pitchBend = 0.5f; }},
        {"tempo of a synced LFO", [] (Engine& e) { e.bpm = 90.0f; }},
        {"a parameter", [] (Engine& e) { e.params[pid::cutoff] = 800.0f; }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EngineFixture changed (48000.0, 32), kept (48000.0, 32);
        for (EngineFixture* f : {&changed, &kept})
        {
            plainSine (*f);
            f->set ("o1wave", 0.0f); // a saw, for the cutoff to act on
            f->set ("ftype", 0.0f);
            f->set ("cutoff", 4000.0f);
            f->set ("lsync", 3.0f); // 1/4
            f->set ("lshape", 0.0f);
            f->set ("lpitch", 0.3f);
            f->engine->bpm = 120.0f;
            f->noteOn (57);
            f->render (9600);
            f->clearOutput();
        }
        row.change (*changed.engine);
        changed.render (9600);
        kept.render (9600);
        std::vector<float> difference (changed.left.size());
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = changed.left[i] - kept.left[i];
        EXPECT_GT (rms (difference), 0.05f * rms (kept.left));
    }
}
