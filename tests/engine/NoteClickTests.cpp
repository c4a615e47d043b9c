// Clicks where a sounding voice changes: a voice that takes a new velocity (a
// repeated key, a MONO or LEGATO retrigger, a stolen voice), and the shortest
// envelope times. Each voice plays one low sine, so whatever reaches above 6 kHz
// is the edge itself.

#include "tests/engine/VoiceTestSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace velk;
using namespace velk::test;

namespace
{
constexpr double kRate = 48000.0;

size_t at (double seconds) { return (size_t) std::llround (seconds * kRate); }

// One sine per voice on oscillator 1 whose loudness is its velocity (amp velocity
// 1), a 1 ms attack to sustain 1, and a release of `release` seconds.
void lowSines (EngineFixture& f, float level, float release)
{
    plainSine (f, level);
    f.set ("avel", 1.0f);
    f.set ("ar", release);
}

// A note-on (velocity > 0) or note-off (velocity 0) at a time.
struct Key
{
    double seconds;
    int note;
    float velocity;
};

// Plays the keys in blocks of 64 samples, split at each key, up to `seconds`.
void play (EngineFixture& f, const std::vector<Key>& keys, double seconds)
{
    for (const auto& k : keys)
    {
        f.render ((int) (at (k.seconds) - f.left.size()));
        if (k.velocity > 0.0f)
            f.noteOn (k.note, k.velocity);
        else
            f.noteOff (k.note);
    }
    f.render ((int) (at (seconds) - f.left.size()));
}

// The edge at `seconds`, in dB re the sound: the peak above 6 kHz from 1 ms before
// to 4 ms after it, over the peak of the held sound between from and to.
float edgeDb (const std::vector<float>& x, double seconds, double from, double to)
{
    const auto high = highPass (x, (float) kRate, 6000.0f);
    const float edge = peak (high, at (seconds - 0.001), at (seconds + 0.004));
    return 20.0f * std::log10 (std::max (edge, 1.0e-12f) / peak (x, at (from), at (to)));
}

float median (std::vector<float> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

// A sounding voice that takes a new velocity glides to its new loudness in a few
// milliseconds: the change is no louder above 6 kHz than the sound around it
// (the measure the program changes are held to), where a gain step of that size
// clicks. The notes' own loudness still follows the velocity.
TEST (NoteClicks, ANewVelocityOnASoundingVoiceDoesNotClick)
{
    struct Row
    {
        const char* what;
        float mode; // vmode: 0 POLY, 1 MONO, 2 LEGATO
        std::vector<Key> keys;
        int note;              // the note that sounds after the change, alone or on top
        float velocity;        // its velocity
        bool onCutoff = false; // velocity also moves a 12 dB low-pass at 400 Hz, 3 octaves per unit
    };
    // 0.4 is 8 dB under 1.
    std::vector<Key> chord;
    for (int k = 0; k < kNumVoices; ++k)
        chord.push_back ({0.0, 33 + k, 1.0f});
    std::vector<Key> steal = chord;
    steal.push_back ({0.3, 46, 0.4f}); // takes the oldest voice, which plays 33
    const Row rows[] = {
        {"POLY, the same key again 8 dB softer", 0.0f, {{0.0, 45, 1.0f}, {0.3, 45, 0.4f}}, 45, 0.4f},
        {"POLY, the same key again 8 dB louder", 0.0f, {{0.0, 45, 0.4f}, {0.3, 45, 1.0f}}, 45, 1.0f},
        {"POLY, the same key again in its release, softer",
         0.0f,
         {{0.0, 45, 1.0f}, {0.25, 45, 0.0f}, {0.3, 45, 0.4f}},
         45,
         0.4f},
        {"POLY, a stolen voice 8 dB softer", 0.0f, steal, 46, 0.4f},
        {"POLY, the same key again softer, velocity on the cutoff too",
         0.0f,
         {{0.0, 45, 1.0f}, {0.3, 45, 0.4f}},
         45,
         0.4f,
         true},
        {"MONO, the next key 8 dB softer over the held one", 1.0f, {{0.0, 45, 1.0f}, {0.3, 47, 0.4f}}, 47, 0.4f},
        {"MONO, the same key again in its release, louder",
         1.0f,
         {{0.0, 45, 0.4f}, {0.25, 45, 0.0f}, {0.3, 45, 1.0f}},
         45,
         1.0f},
        {"LEGATO, a key in the last one's release, softer",
         2.0f,
         {{0.0, 45, 1.0f}, {0.25, 45, 0.0f}, {0.3, 47, 0.4f}},
         47,
         0.4f},
    };
    constexpr double kChange = 0.3;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineFixture f (kRate, 64);
        lowSines (f, 0.05f, 0.3f);
        f.set ("vmode", row.mode);
        const double cutoff = row.onCutoff ? 400.0 : 20.0;
        if (row.onCutoff)
        {
            f.set ("ftype", 1.0f);
            f.set ("cutoff", (float) cutoff);
            f.set ("fvel", 1.0f);
        }
        play (f, row.keys, 0.8);
        ASSERT_TRUE (allFinite (f.left));

        const float click = clickDb (f.left, (float) kRate, kChange);
        std::printf ("  %-60s click %6.1f dB over the sound, %6.1f dB re its peak\n", row.what, click,
                     edgeDb (f.left, kChange, 0.1, 0.298));
        EXPECT_LT (click, 3.0f);

        // The new note sounds at its own velocity once the glide is over: a sine of
        // level 0.05 x velocity, centred, in the voice gain of the mode, through the
        // filter (a high-pass at 20 Hz, or the low-pass at 400 Hz x 2^(3 (velocity - 0.7))).
        const double voiceGain = row.mode == 0.0f ? kPolyVoiceGain : 0.8;
        const double fc = row.onCutoff ? cutoff * std::pow (2.0, 3.0 * (row.velocity - 0.7)) : cutoff;
        const double expected = 0.05 * row.velocity * kCentrePan * voiceGain *
                                svfMagnitude (row.onCutoff ? 1 : 3, noteHz (row.note), fc, 0.0, kRate);
        const float measured = magnitudeAtHz (undoDcBlocker (f.left, (float) kRate), (float) kRate,
                                              (float) noteHz (row.note), at (0.4), at (0.8));
        EXPECT_NEAR (measured, expected, 0.02 * expected);
    }

    // The measure hears a step of that size: the same key again at the same
    // velocity, with the output dropped by 8 dB at the change.
    EngineFixture f (kRate, 64);
    lowSines (f, 0.05f, 0.3f);
    play (f, {{0.0, 45, 1.0f}, {0.3, 45, 1.0f}}, 0.5);
    for (size_t i = at (kChange); i < f.left.size(); ++i)
        f.left[i] *= 0.4f;
    EXPECT_GT (clickDb (f.left, (float) kRate, kChange), 6.0f) << "a gain step clicks (this check has teeth)";
}

// A voice starting from silence starts at its velocity at once: its first
// samples are those of the same note at velocity 1 scaled by the velocity.
TEST (NoteClicks, AFreshVoiceStartsAtItsVelocity)
{
    for (const float mode : {0.0f, 1.0f, 2.0f})
    {
        SCOPED_TRACE (testing::Message() << "vmode " << mode);
        EngineFixture loud (kRate, 64), soft (kRate, 64);
        for (auto* f : {&loud, &soft})
        {
            lowSines (*f, 0.05f, 0.3f);
            f->set ("vmode", mode);
        }
        play (loud, {{0.0, 45, 1.0f}}, 0.01);
        play (soft, {{0.0, 45, 0.25f}}, 0.01);
        const auto a = undoDcBlocker (loud.left, (float) kRate), b = undoDcBlocker (soft.left, (float) kRate);
        // (the master's soft limit bends these levels by a few parts in 10^4)
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (b[i], 0.25f * a[i], 1.0e-7f + 1.0e-3f * std::abs (a[i])) << "sample " << i;
        EXPECT_EQ (soft.engine->voice (0).heardVelocity, 0.25f);
    }
}

// At the shortest times (1 ms) the amplitude envelope sounds like a fast
// envelope, not a click: its output never moves faster than its declick, so a
// note's start and end put little above 6 kHz. Without the declick a 1 ms release
// cut a low sine within 0.1 ms (-26 dB re the sound on this measure, the attack
// -38 dB); synthesizers at attack and release 0 stay near -50 dB.
TEST (NoteClicks, TheShortestEnvelopeTimesAreNotHardEdges)
{
    constexpr float kLimitDb = -50.0f;      // the worst of twelve phases
    constexpr double kPeriod = 1.0 / 110.0; // A2

    // Attack 1 ms: the note on voice k starts at that voice's own oscillator phase
    // (voices 0..k-1 hold silent notes at velocity 0).
    std::vector<float> attacks;
    for (int k = 0; k < kNumVoices; ++k)
    {
        EngineFixture f (kRate, 64);
        lowSines (f, 0.3f, 0.001f);
        for (int j = 0; j < k; ++j)
            f.noteOn (20 + j, 0.0f);
        play (f, {{0.05, 45, 1.0f}}, 0.25);
        attacks.push_back (edgeDb (f.left, 0.05, 0.1, 0.25));
    }

    // Release 1 ms: the key lifted at twelve phases across one period.
    std::vector<float> releases;
    for (int k = 0; k < 12; ++k)
    {
        EngineFixture f (kRate, 64);
        lowSines (f, 0.3f, 0.001f);
        const double lift = 0.2 + kPeriod * k / 12.0;
        play (f, {{0.0, 45, 1.0f}, {lift, 45, 0.0f}}, 0.3);
        releases.push_back (edgeDb (f.left, lift, lift - 0.1, lift - 0.002));
        EXPECT_EQ (f.engine->numActiveVoices(), 0);
    }

    // The pedal lifted under twelve notes with release 1 ms.
    EngineFixture pedal (kRate, 64);
    lowSines (pedal, 0.05f, 0.001f);
    std::vector<Key> keys;
    for (int k = 0; k < kNumVoices; ++k)
        keys.push_back ({0.0, 33 + k, 1.0f});
    play (pedal, keys, 0.05);
    pedal.engine->sustainDown = true;
    for (int k = 0; k < kNumVoices; ++k)
        pedal.noteOff (33 + k);
    pedal.render ((int) (at (0.3) - pedal.left.size()));
    pedal.engine->sustainOff();
    pedal.render ((int) (at (0.4) - pedal.left.size()));
    const float pedalEdge = edgeDb (pedal.left, 0.3, 0.2, 0.298);

    std::printf ("  attack 1 ms: median %.1f dB, worst %.1f dB re the sound\n", median (attacks),
                 *std::max_element (attacks.begin(), attacks.end()));
    std::printf ("  release 1 ms: median %.1f dB, worst %.1f dB; pedal over 12 notes %.1f dB\n", median (releases),
                 *std::max_element (releases.begin(), releases.end()), pedalEdge);
    for (float a : attacks)
        EXPECT_LT (a, kLimitDb) << "attack";
    for (float r : releases)
        EXPECT_LT (r, kLimitDb) << "release";
    EXPECT_LT (pedalEdge, kLimitDb) << "pedal";

    // The measure hears a cut: the held sine stopped at once at its crest.
    EngineFixture f (kRate, 64);
    lowSines (f, 0.3f, 0.001f);
    play (f, {{0.0, 45, 1.0f}}, 0.3);
    auto crest = f.left.begin() + (long) at (0.2);
    crest = std::max_element (crest, crest + (long) at (kPeriod),
                              [] (float a, float b) { return std::abs (a) < std::abs (b); });
    std::fill (crest, f.left.end(), 0.0f);
    const double cut = (double) (crest - f.left.begin()) / kRate;
    EXPECT_GT (edgeDb (f.left, cut, 0.1, 0.198), kLimitDb + 20.0f) << "a cut is a hard edge (this check has teeth)";
}
