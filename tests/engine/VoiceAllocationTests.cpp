/*
 * Drives an engine through note, pedal and mode events and checks which voice a note lands on and
 * what state it leaves there. The scenario table pairs a play function, which feeds events to a
 * new fixture, with an expect function that reads the engine afterwards. Each play ends on an
 * event with no render after it, so expect sees what that event set directly, before an envelope
 * or glide has moved on. The later tests cover glide timing, what prepare resets, parameter
 * smoothing and a long random run that checks invariants after each step.
 */
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace velk;
using velk::test::EngineFixture;

namespace
{
constexpr int kBlock = 64;

// Indices come out in ascending order, so the result can be compared with a literal list such as
// {0}. Voices in their release count too, since only the active flag is tested.
std::vector<int> activeVoices (const Engine& e)
{
    std::vector<int> v;
    for (int k = 0; k < kNumVoices; ++k)
        if (e.voice (k).active)
            v.push_back (k);
    return v;
}

// Gives the lowest matching index, or -1 if no active voice has the note. Testing active as well
// keeps a note number left behind in a freed voice from matching.
int voiceOf (const Engine& e, int note)
{
    for (int k = 0; k < kNumVoices; ++k)
        if (e.voice (k).active && e.voice (k).note == note)
            return k;
    return -1;
}

struct Scenario
{
    const char* what;
    std::function<void (EngineFixture&)> play;
    std::function<void (const Engine&)> expect;
};

// Presses keys 48, 49 and so on, one block apart, and leaves them held. On a new engine in POLY
// mode voice k then has note 48 + k, and voice 0 is the oldest.
void fillAllVoices (EngineFixture& f)
{
    for (int k = 0; k < kNumVoices; ++k)
    {
        f.noteOn (48 + k);
        f.render (kBlock);
    }
}
} // namespace

TEST (VoiceAllocation, Scenarios)
{
    const Scenario scenarios[] = {
        {"a repeated key retriggers its own voice from its current level",
         [] (EngineFixture& f)
         {
             f.noteOn (60);
             f.render (2000);
             f.noteOn (60);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (activeVoices (e), std::vector<int> ({0}));
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Attack);
             // The first note had 2000 samples, about 42 ms at 48 kHz, to rise. A level above 0.5
             // straight after the second note-on shows that the new attack did not start from 0.
             EXPECT_GT (e.voice (0).ampEnv.level, 0.5f);
         }},
        {"new keys take the lowest free voices",
         [] (EngineFixture& f)
         {
             f.noteOn (60);
             f.noteOn (64);
             f.render (kBlock);
             f.noteOff (60);
             f.render (48000); // voice 0 has finished its release
             f.noteOn (67);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (voiceOf (e, 67), 0);
             EXPECT_EQ (voiceOf (e, 64), 1);
         }},
        {"all busy: the quietest released voice is taken even if a held voice is older",
         [] (EngineFixture& f)
         {
             // A release of 2 s keeps both released voices sounding, so neither is simply free
             // when note 90 arrives.
             f.set ("ar", 2.0f);
             fillAllVoices (f);
             f.noteOff (48 + 7); // released first, so quieter by the time of the steal
             f.render (4800);
             f.noteOff (48 + 3);
             f.render (kBlock);
             f.noteOn (90);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (7).note, 90);
             // Note 51 is 48 + 3: voice 3 has been releasing for one block only, so it is louder
             // than voice 7 and stays. Voice 0 is the oldest but its key is still down.
             EXPECT_EQ (e.voice (3).note, 51);
             EXPECT_EQ (e.voice (0).note, 48);
         }},
        {"all held: the oldest note is taken over, its envelopes restart from their level",
         [] (EngineFixture& f)
         {
             fillAllVoices (f);
             f.noteOn (90);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (0).note, 90);
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Attack);
             EXPECT_GT (e.voice (0).ampEnv.level, 0.5f);
             EXPECT_EQ (activeVoices (e).size(), 12u);
         }},
        {"MONO: releasing the newest key returns to the previous one and retriggers",
         [] (EngineFixture& f)
         {
             f.set ("vmode", 1);
             f.noteOn (57);
             f.render (4800);
             f.noteOn (60);
             f.render (4800);
             f.noteOff (60);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (activeVoices (e), std::vector<int> ({0}));
             EXPECT_EQ (e.voice (0).note, 57);
             EXPECT_EQ (e.voice (0).pitch, 57.0f);
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Attack);
             EXPECT_EQ (e.voice (0).filterEnv.stage, Envelope::Attack);
             EXPECT_EQ (e.lastNote, 57);
         }},
        {"LEGATO: overlapping keys neither retrigger nor return with a retrigger",
         [] (EngineFixture& f)
         {
             f.set ("vmode", 2);
             // The two velocities differ so that the check on velocity can tell which note set it.
             f.noteOn (57, 0.5f);
             f.render (4800);
             f.noteOn (60, 1.0f);
             f.render (kBlock);
             f.noteOff (60);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (0).note, 57);
             EXPECT_EQ (e.voice (0).pitch, 57.0f);
             EXPECT_NE (e.voice (0).ampEnv.stage, Envelope::Attack);
             EXPECT_EQ (e.voice (0).velocity, 0.5f); // the overlapping note kept the first velocity
         }},
        {"LEGATO with glide: a detached note jumps and retriggers",
         [] (EngineFixture& f)
         {
             f.set ("vmode", 2);
             f.set ("glide", 0.2f);
             // The long release keeps voice 0 sounding across the gap, so the jump must follow
             // from the key being up and not from the voice having gone idle.
             f.set ("ar", 2.0f);
             f.noteOn (57);
             f.render (4800);
             f.noteOff (57);
             f.render (kBlock);
             f.noteOn (69);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (0).pitch, 69.0f);
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Attack);
         }},
        {"MONO with glide: glides even after the previous key was released",
         [] (EngineFixture& f)
         {
             f.set ("vmode", 1);
             f.set ("glide", 0.2f);
             // Same gap between the keys as in the LEGATO case above, with the opposite outcome:
             // here pitch still stands at 57 after the note-on and only the target has moved to
             // 69.
             f.set ("ar", 2.0f);
             f.noteOn (57);
             f.render (4800);
             f.noteOff (57);
             f.render (kBlock);
             f.noteOn (69);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (0).pitch, 57.0f);
             EXPECT_EQ (e.voice (0).targetPitch, 69.0f);
         }},
        {"POLY with glide: a free voice glides in from the last played note",
         [] (EngineFixture& f)
         {
             f.set ("glide", 0.1f);
             // A 1 ms release and the 4800 samples after note-off let the voice go free, so the
             // starting pitch has to come from the last played note and not from a sounding one.
             f.set ("ar", 0.001f);
             f.noteOn (60);
             f.render (kBlock);
             f.noteOff (60);
             f.render (4800);
             f.noteOn (72);
         },
         [] (const Engine& e)
         {
             const int v = voiceOf (e, 72);
             ASSERT_GE (v, 0);
             EXPECT_EQ (e.voice (v).pitch, 60.0f);
             EXPECT_EQ (e.voice (v).targetPitch, 72.0f);
         }},
        {"a mode change acts at the next note-on and silences everything first",
         [] (EngineFixture& f)
         {
             f.noteOn (60);
             f.noteOn (64);
             f.noteOn (67);
             f.render (kBlock);
             f.set ("vmode", 1);
             f.render (kBlock);
             // Checked inside play because the note-on that follows wipes out this state.
             EXPECT_EQ (activeVoices (*f.engine).size(), 3u) << "nothing changes before the next note-on";
             f.noteOn (72);
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (activeVoices (e), std::vector<int> ({0}));
             EXPECT_EQ (e.voice (0).note, 72);
             EXPECT_EQ (e.voiceMode, VoiceMode::mono);
         }},
        {"sustain pedal holds released keys; pedal up releases exactly those",
         [] (EngineFixture& f)
         {
             f.engine->controller (64, 127); // pedal down
             f.noteOn (60);
             f.noteOn (64);
             f.render (kBlock);
             f.noteOff (60);
             f.render (kBlock);
             EXPECT_TRUE (f.engine->voice (0).sustained);
             EXPECT_NE (f.engine->voice (0).ampEnv.stage, Envelope::Release);
             // 63 is the highest value MIDI counts as pedal up, so this sits right at the
             // threshold.
             f.engine->controller (64, 63); // pedal up
         },
         [] (const Engine& e)
         {
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Release);
             EXPECT_FALSE (e.voice (0).sustained);
             // Key 64 was never released, so pedal up must leave voice 1 alone.
             EXPECT_TRUE (e.voice (1).gate);
             EXPECT_NE (e.voice (1).ampEnv.stage, Envelope::Release);
         }},
        {"all notes off (soft) with the pedal down releases everything and forgets the pedal",
         [] (EngineFixture& f)
         {
             f.engine->controller (64, 127); // pedal down
             f.noteOn (60);
             f.noteOn (64);
             f.render (kBlock);
             f.noteOff (60);
             f.engine->controller (123, 0); // all notes off
         },
         [] (const Engine& e)
         {
             EXPECT_FALSE (e.sustainDown);
             // Voice 0 was held by the pedal alone and voice 1 by its key; both must end up in
             // release, still sounding.
             for (int k : {0, 1})
             {
                 EXPECT_TRUE (e.voice (k).active);
                 EXPECT_FALSE (e.voice (k).gate);
                 EXPECT_FALSE (e.voice (k).sustained);
                 EXPECT_EQ (e.voice (k).ampEnv.stage, Envelope::Release);
             }
         }},
        {"all sound off (hard) frees every voice at once",
         [] (EngineFixture& f)
         {
             f.noteOn (60);
             f.noteOn (64);
             f.render (kBlock);
             f.engine->allNotesOff (true);
         },
         [] (const Engine& e)
         {
             EXPECT_TRUE (activeVoices (e).empty());
             // No render follows the call, so the level was cut to 0 outright and not faded.
             EXPECT_EQ (e.voice (0).ampEnv.level, 0.0f);
             EXPECT_EQ (e.voice (0).ampEnv.stage, Envelope::Idle);
         }},
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.what);
        // A new fixture for each row keeps settings, held keys and the voice mode of one scenario
        // out of the next.
        EngineFixture f;
        s.play (f);
        s.expect (*f.engine);
    }
}

TEST (VoiceAllocation, GlideApproachesExponentiallyWithTheGlideTimeConstant)
{
    EngineFixture f;
    f.set ("glide", 0.05f);
    f.set ("vmode", 1);
    f.noteOn (48);
    f.render (kBlock);
    f.noteOn (60);
    // 0.05 s at 48 kHz is 2400 samples. Of the 12 semitones 12 / e, about 4.41, remain, so the
    // pitch should be near 55.59.
    f.render (2400); // one time constant: 1 - 1/e of the way
    const float expected = 60.0f - 12.0f * std::exp (-1.0f);
    EXPECT_NEAR (f.engine->voice (0).pitch, expected, 0.05f);

    f.set ("glide", 0.0f); // off: the next note jumps
    f.noteOn (72);
    EXPECT_EQ (f.engine->voice (0).pitch, 72.0f);
}

TEST (VoiceAllocation, PrepareFreesVoicesAndSeedsPhasesButKeepsControllerState)
{
    EngineFixture f;
    f.engine->bpm = 90.0f;
    f.engine->modWheel = 0.5f;
    f.noteOn (60);
    f.render (kBlock);
    // The new sample rate differs from the fixture's 48 kHz, so the smoothing coefficient below
    // must have been worked out again: 0.004 x 96000 is a time constant of 384 samples.
    f.engine->prepare (96000.0, 256);

    EXPECT_TRUE (activeVoices (*f.engine).empty());
    EXPECT_EQ (f.engine->lastNote, 60);
    EXPECT_EQ (f.engine->bpm, 90.0f);
    EXPECT_EQ (f.engine->modWheel, 0.5f);
    EXPECT_TRUE (f.engine->smoothed.gain.snapPending);
    EXPECT_FLOAT_EQ (f.engine->smoothCoef, 1.0f - std::exp (-1.0f / (0.004f * 96000.0f)));

    // Voice k starts from the xorshift sequence seeded with 12630 + 7919 k.
    for (int k : {0, 11})
    {
        // The seeds checked are 12630 for voice 0 and 12630 + 87109 = 99739 for voice 11. The
        // first draw, mapped from -1..1 to 0..1, is the first oscillator phase.
        std::uint32_t r = 12630u + 7919u * (std::uint32_t) k;
        r = xorshift (r);
        EXPECT_FLOAT_EQ (f.engine->voice (k).osc1Phase[0], (randomToBipolar (r) + 1.0f) * 0.5f);
        // Seven further draws make eight in all, and the last one is left as the noise state.
        // Adding or dropping a draw while seeding a voice would break this check.
        for (int s = 0; s < 7; ++s)
            r = xorshift (r);
        EXPECT_EQ (f.engine->voice (k).noiseState, r);
    }
    EXPECT_NE (f.engine->voice (0).osc1Phase[0], f.engine->voice (1).osc1Phase[0]);
}

TEST (VoiceAllocation, SmoothedValuesSnapAfterPrepareAndThenGlide)
{
    EngineFixture f;
    f.set ("volume", 0.0f);
    f.render (1);
    EXPECT_FLOAT_EQ (f.engine->smoothed.gain.value, 1.0f) << "first call after prepare starts at the target";

    f.set ("volume", -20.0f);
    f.render (192); // one 4 ms time constant at 48 kHz
    // -20 dB is a gain of 0.1. After one time constant 1/e of the 0.9 step is left, so the value
    // should be about 0.43.
    EXPECT_NEAR (f.engine->smoothed.gain.value, 0.1f + 0.9f * std::exp (-1.0f), 0.01f);

    // the bend does not snap: it glides from its previous value
    f.engine->prepare (48000.0, 512);
    f.engine->pitchBend = 1.0f;
    f.render (1);
    // After a single sample most of the way to 1 must still lie ahead; a snap would already read
    // 1.
    EXPECT_LT (f.engine->smoothed.bend.value, 0.1f);
}

TEST (VoiceAllocation, RandomPlayKeepsTheBookkeepingConsistent)
{
    // Stress the bookkeeping: random notes in every mode never leave held-note
    // duplicates or voices outside voice 0 in the mono modes.
    EngineFixture f;
    // A fixed seed makes a failing step repeatable. It must not be 0, since a xorshift sequence
    // never leaves 0.
    std::uint32_t r = 12345u;
    for (int step = 0; step < 3000; ++step)
    {
        r = xorshift (r);
        const int note = 40 + (int) (r % 24);
        // One draw supplies note, action and mode. Of the eight actions 0 changes the mode, 1 to 4
        // press a key and 5 to 7 release one, so presses outnumber releases and keys pile up.
        // Notes span 40 to 63, few enough for repeats to be common.
        const int action = (int) ((r >> 8) % 8);
        if (action == 0)
            f.set ("vmode", (float) ((r >> 12) % 3));
        else if (action < 5)
            f.noteOn (note, 0.5f);
        else
            f.noteOff (note);
        f.render (16);

        const Engine& e = *f.engine;
        ASSERT_LE (e.heldNotes.size(), 128);
        // Sorting brings equal notes next to each other, where adjacent_find can see them. It
        // works on a copy because the engine's own list is const here and its order matters for
        // returning to earlier keys.
        std::vector<int> sorted (e.heldNotes.begin(), e.heldNotes.end());
        std::sort (sorted.begin(), sorted.end());
        ASSERT_TRUE (std::adjacent_find (sorted.begin(), sorted.end()) == sorted.end()) << "seed 12345, step " << step;
        // Asks the engine's own mode, not the vmode setting: after a change the old voices rightly
        // sound on until the next note-on.
        if (e.voiceMode != VoiceMode::poly)
        {
            for (int k = 1; k < kNumVoices; ++k)
                ASSERT_FALSE (e.voice (k).active) << "step " << step;
        }
    }
}
