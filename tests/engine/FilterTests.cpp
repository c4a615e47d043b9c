// Drive and filter, measured through the engine with a sine on oscillator 1:
// the ratio of output to input level at the sine's frequency is the filter's
// magnitude response there.

#include "tests/engine/VoiceTestSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace velk;
using namespace velk::test;

namespace
{
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// The gain from oscillator 1's sine to the left output, apart from the filter.
double sourceGain (float level) { return level * kCentrePan * kPolyVoiceGain; }

// Filter gain at a note's frequency, from 50 ms to 300 ms after the note-on.
double measuredGain (EngineFixture& f, int note, float level, float velocity = 1.0f)
{
    f.noteOn (note, velocity);
    f.render (14400);
    return magnitudeAtHz (f.left, (float) f.sampleRate, (float) noteHz (note), (size_t) (0.05 * f.sampleRate),
                          f.left.size()) /
           sourceGain (level);
}

// The filter as plainSine leaves it, made into `type` at `cutoff` Hz.
void sineIntoFilter (EngineFixture& f, float type, float cutoff, float reso, float level)
{
    plainSine (f, level);
    f.set ("ftype", type);
    f.set ("cutoff", cutoff);
    f.set ("reso", reso);
    f.set ("fd", 0.001f);
}

float softClipRef (double v)
{
    if (std::abs (v) > 3.0)
        return v > 0 ? 1.0f : -1.0f;
    return (float) (v * (27.0 + v * v) / (27.0 + 9.0 * v * v));
}
} // namespace

// Expected: the trapezoidal state-variable filter is the bilinear transform of
// 1 / (s^2 + k s + 1) (low-pass), s / (...) (band-pass, scaled by 0.5 k + 0.5)
// and s^2 / (...) (high-pass) with the cutoff prewarped; LP24 is two low-pass
// stages with dampings 2 - 1.96 reso and 2 - 1.2 reso.
TEST (Filter, MagnitudeResponseAroundTheCutoff)
{
    struct Row
    {
        const char* what;
        float ftype;
        int expectedType;
        float reso;
    };
    const Row rows[] = {
        {"LP24", 0, 0, 0.5f},
        {"LP24 without resonance", 0, 0, 0.0f},
        {"LP12", 1, 1, 0.5f},
        {"BP, reso 0: 1.5 x the band-pass output", 2, 2, 0.0f},
        {"BP, reso 1: 0.52 x the band-pass output", 2, 2, 1.0f},
        {"HP", 3, 3, 0.5f},
        {"type 2.9 truncates to BP", 2.9f, 2, 0.5f},
        {"type 7 is HP", 7, 3, 0.5f},
        {"type -1 is HP", -1, 3, 0.5f},
    };
    const float cutoff = 880.0f, level = 0.02f;

    for (const auto& row : rows)
        for (int note : {57, 69, 76, 81, 86, 93, 105}) // -2, -1, -5/12, 0, +5/12, +1, +2 octaves
        {
            SCOPED_TRACE (testing::Message() << row.what << ", note " << note);
            EngineFixture f;
            sineIntoFilter (f, row.ftype, cutoff, row.reso, level);
            const double expected = svfMagnitude (row.expectedType, noteHz (note), cutoff, row.reso, 48000.0);
            EXPECT_NEAR (toDb (measuredGain (f, note, level)), toDb (expected), 0.1);
        }
}

// Slopes in words, between two and three octaves from a 440 Hz corner: LP24
// falls about 24 dB per octave, LP12 12 dB, HP rises 12 dB, BP about 6 dB each side.
TEST (Filter, SlopesFarFromTheCutoff)
{
    struct Row
    {
        const char* what;
        float ftype;
        int near, far;
        double db;
    };
    const Row rows[] = {
        {"LP24 above", 0, 93, 105, -24.0}, {"LP12 above", 1, 93, 105, -12.0}, {"HP below", 3, 45, 33, -12.0},
        {"BP above", 2, 93, 105, -6.0},    {"BP below", 2, 45, 33, -6.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        double gain[2]{};
        for (int k = 0; k < 2; ++k)
        {
            EngineFixture f;
            sineIntoFilter (f, row.ftype, 440.0f, 0.0f, 0.02f);
            gain[k] = measuredGain (f, k == 0 ? row.near : row.far, 0.02f);
        }
        EXPECT_NEAR (toDb (gain[1] / gain[0]), row.db, 1.5);
    }
}

// The modulated cutoff is held between 16 Hz and 0.45 x the sample rate.
TEST (Filter, CutoffIsClampedTo16HzAndBelowNyquist)
{
    struct Row
    {
        const char* what;
        double sampleRate;
        float cutoff, fenv, ftype;
        int note;
        double fc;
    };
    const Row rows[] = {
        {"7 octaves below 20 Hz: held at 16 Hz", 48000, 20, -1, 1, 45, 16.0},
        {"a fraction of an octave below 20 Hz: not held", 48000, 20, -0.03f, 1, 45, 20.0 * std::pow (2.0, -0.21)},
        {"7 octaves above 20 kHz at 48 kHz: held at 21600 Hz", 48000, 20000, 1, 3, 93, 21600.0},
        {"20 kHz at 44.1 kHz: held at 19845 Hz", 44100, 20000, 0, 3, 93, 19845.0},
        {"7 octaves above 20 kHz at 96 kHz: held at 43200 Hz", 96000, 20000, 1, 3, 93, 43200.0},
        {"20 kHz at 96 kHz: not held", 96000, 20000, 0, 3, 93, 20000.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f (row.sampleRate);
        sineIntoFilter (f, row.ftype, row.cutoff, 0.0f, 0.02f);
        f.set ("fenv", row.fenv); // the filter envelope sits at its sustain of 1
        const double expected = svfMagnitude ((int) row.ftype, noteHz (row.note), row.fc, 0.0, row.sampleRate);
        EXPECT_NEAR (toDb (measuredGain (f, row.note, 0.02f)), toDb (expected), 0.1);
    }
}

// log2 fc = log2 cutoff + 7 fenv Ef + fkey (pitch - 60) / 12 + 3 fvel (velocity - 0.7)
// + 3 lfilt L. The cutoff is read back from the LP12 response without resonance,
// |H| = 1 / (1 + W^2) with W = tan(pi f / sr) / tan(pi fc / sr).
TEST (Filter, CutoffModulationInOctaves)
{
    struct Row
    {
        const char* what;
        float cutoff, fenv, fs, fkey, fvel, lfilt;
        bool lfoDown;
        int note;
        float velocity;
        double octaves;
    };
    const Row rows[] = {
        {"envelope +1 at its peak: 7 octaves up", 100, 1, 1, 0, 0, 0, false, 127, 1, 7.0},
        {"envelope -1 at its peak: 7 octaves down", 12800, -1, 1, 0, 0, 0, false, 43, 1, -7.0},
        {"envelope 0.5 at level 0.5: 1.75 octaves up", 500, 0.5f, 0.5f, 0, 0, 0, false, 92, 1, 1.75},
        {"key 1, two octaves above note 60", 500, 0, 1, 1, 0, 0, false, 84, 1, 2.0},
        {"key 1 at note 60: unchanged", 300, 0, 1, 1, 0, 0, false, 60, 1, 0.0},
        {"key 0.5, two octaves below note 60", 150, 0, 1, 0.5f, 0, 0, false, 36, 1, -1.0},
        {"velocity 1, vel 1: 0.9 octave up", 1000, 0, 1, 0, 1, 0, false, 94, 1, 0.9},
        {"velocity 0.7: unchanged", 1000, 0, 1, 0, 1, 0, false, 83, 0.7f, 0.0},
        {"velocity 0.2, vel 1: 1.5 octaves down", 1000, 0, 1, 0, 1, 0, false, 65, 0.2f, -1.5},
        {"LFO at +1, lfilt 1: 3 octaves up", 200, 0, 1, 0, 0, 1, false, 91, 1, 3.0},
        {"LFO at -1, lfilt 1: 3 octaves down", 1600, 0, 1, 0, 0, 1, true, 55, 1, -3.0},
        {"all of them add up", 300, 0.5f, 1, 0.5f, 0.5f, 0.25f, true, 105, 0.9f, 3.5 + 1.875 + 0.3 - 0.75},
    };
    const float level = 0.02f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f;
        sineIntoFilter (f, 1.0f, row.cutoff, 0.0f, level);
        f.set ("fenv", row.fenv);
        f.set ("fs", row.fs);
        f.set ("fkey", row.fkey);
        f.set ("fvel", row.fvel);
        f.set ("lfilt", row.lfilt);
        // A square LFO slow enough to hold one level: +1 in the first half of its
        // cycle, -1 in the second. It runs free, so start it where the row needs it.
        f.set ("lshape", 3.0f);
        f.set ("lrate", 0.05f);
        f.engine->lfoPhase = row.lfoDown ? 0.5f : 0.0f;

        const double gain = measuredGain (f, row.note, level, row.velocity);
        const double w = std::sqrt (1.0 / gain - 1.0);
        const double fc = std::atan (std::tan (M_PI * noteHz (row.note) / 48000.0) / w) * 48000.0 / M_PI;
        EXPECT_NEAR (std::log2 (fc / row.cutoff), row.octaves, 0.02);
    }
}

// The drive stage: gain h = 1 + 5 fdrive into the saturator, 2 / (1 + 1.5 fdrive)
// after it, so the filter input never exceeds 2 / (1 + 1.5 fdrive) (0.8 at full drive).
TEST (Filter, DriveLimitsTheFilterInput)
{
    auto setUp = [] (EngineFixture& f, float drive)
    {
        plainSine (f, 0.0f);
        f.set ("volume", -30.0f); // keeps the master limiter out of the way
        f.set ("ftype", 1.0f);
        f.set ("cutoff", 5000.0f); // a low-pass that never overshoots its input
        f.set ("fdrive", drive);
    };
    const double out = kPolyVoiceGain * std::pow (10.0, -30.0 / 20.0); // filter output to master output

    // A square from the sub oscillator: the filter passes the driven plateau.
    struct Row
    {
        float drive, sub;
    };
    for (const Row row : {Row{0, 0.25f}, Row{0, 1}, Row{0.5f, 1}, Row{1, 0.25f}, Row{1, 0.5f}, Row{1, 1}})
    {
        SCOPED_TRACE (testing::Message() << "drive " << row.drive << " sub " << row.sub);
        EngineFixture f;
        setUp (f, row.drive);
        f.set ("sub", row.sub);
        f.noteOn (69); // the sub at 220 Hz
        f.render (9600);
        const auto voice = undoDcBlocker (f.left, 48000.0f);
        std::vector<float> level (voice.begin() + 2400, voice.end());
        for (auto& v : level)
            v = std::abs (v);
        std::nth_element (level.begin(), level.begin() + (long) level.size() / 2, level.end());
        const double plateau = level[level.size() / 2] / out;
        const double h = 1.0 + 5.0 * row.drive, c = 1.0 / (1.0 + 1.5 * row.drive);
        EXPECT_NEAR (plateau, 2.0 * c * softClipRef (0.5 * h * row.sub), 2.0e-3);
    }

    // Everything at full level into the drive: the bound holds.
    for (float drive : {0.0f, 1.0f})
    {
        SCOPED_TRACE (testing::Message() << "drive " << drive);
        EngineFixture f;
        setUp (f, drive);
        for (const char* id : {"o1level", "o2level", "sub", "noise", "ring", "spread"})
            f.set (id, 1.0f);
        f.set ("o1wave", 1.0f);
        f.set ("o2wave", 0.0f);
        f.set ("unison", 3.0f);
        f.noteOn (40);
        f.render (9600);
        const double bound = 2.0 / (1.0 + 1.5 * drive);
        const auto voice = undoDcBlocker (f.left, 48000.0f);
        EXPECT_LE (peak (voice) / out, bound * 1.001);
        EXPECT_GT (peak (voice) / out, bound * 0.9); // and it is reached
    }
}

// The second LP24 stage keeps its state while another type plays and
// resumes from it when LP24 comes back (heard without the crossfade that
// smooths a type switch, so only the filter's own states make the difference).
TEST (Filter, LeavingLp24AndComingBackResumesItsSecondStage)
{
    auto makeFixture = []
    {
        auto f = std::make_unique<EngineFixture> (48000.0, 1);
        f->engine->smoothTransitions = false;
        sineIntoFilter (*f, 0.0f, 500.0f, 0.5f, 0.1f);
        f->noteOn (57);
        f->render (4800);
        return f;
    };
    auto stays = makeFixture(); // LP24 all along
    auto leaves = makeFixture();
    // The integrator states of the first (0..3) or the second stage (4..7).
    auto states = [&] (int first)
    {
        const Voice v = leaves->engine->voice (0);
        return std::vector<float> (v.filterState + first, v.filterState + first + 4);
    };

    std::vector<float> secondStage = states (4);
    for (float other : {1.0f, 2.0f, 3.0f})
    {
        leaves->set ("ftype", other);
        const std::vector<float> firstBefore = states (0);
        leaves->render (1000);
        stays->render (1000);
        EXPECT_EQ (states (4), secondStage) << "type " << other;
        EXPECT_NE (states (0), firstBefore) << "type " << other;
    }

    float largest = 0.0f;
    for (float s : secondStage)
        largest = std::max (largest, std::abs (s));
    ASSERT_GT (largest, 0.01f);

    // One sample back in LP24: the state has moved one small step from where it was left.
    leaves->set ("ftype", 0.0f);
    leaves->render (1);
    stays->render (1);
    const std::vector<float> resumed = states (4);
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_NE (resumed[k], secondStage[k]);
        EXPECT_NEAR (resumed[k], secondStage[k], 0.2f * largest);
    }

    // The first stage never stopped, so the two notes differ only while the
    // resumed second stage catches up.
    EXPECT_GT (std::abs (leaves->left.back() - stays->left.back()), 1.0e-4f);
    leaves->render (4800);
    stays->render (4800);
    EXPECT_NEAR (undoDcBlocker (leaves->left, 48000.0f).back(), undoDcBlocker (stays->left, 48000.0f).back(), 1.0e-6f);
}
