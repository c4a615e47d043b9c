/*
 * Drives a whole synth processor from outside, through blocks of MIDI, parameter changes and
 * stored state, then reads the engine's public fields to check what arrived. The parameter tests
 * compare the host's view with the parameter table and push values through the normalised 0-to-1
 * form and back. The processor tests build a fresh instance per test, so state carries over
 * between blocks inside a test but not from one test to another. Settings and MIDI take effect
 * when a block is rendered, which is why a render call stands between an action and its check.
 */
#include "tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using velk::pid::count;

namespace
{
using velk::test::makeProcessor;
using velk::test::parameter;
using velk::test::renderBlock;
using velk::test::setPlain;

// Gives the processor n samples with an empty event list, so pending parameter, keyboard and tempo
// changes are picked up without a MIDI event splitting the block.
void renderSilence (VelkProcessor& p, int n)
{
    juce::MidiBuffer none;
    renderBlock (p, none, n);
}

// Returns the lowest-numbered active voice playing the note. A voice in its release still counts,
// since active stays set until it has rung out. The result is -1 when there is none, so callers
// check it before using it as an index.
int voiceOf (const velk::Engine& e, int note)
{
    for (int k = 0; k < velk::kNumVoices; ++k)
        if (e.voice (k).active && e.voice (k).note == note)
            return k;
    return -1;
}

// Play head whose tempo can be changed between blocks. A position is always reported; an empty bpm
// yields a position without a tempo, which is a different case from having no play head at all.
struct FixedTempo : juce::AudioPlayHead
{
    juce::Optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};
} // namespace

// ---------------------------------------------------------------- parameters

TEST (Parameters, HostSeesTheTableInRowOrderWithSectionNames)
{
    auto p = makeProcessor();
    const auto& params = p->getParameters();
    // Fatal on a mismatch, because the loop below indexes params by table row.
    ASSERT_EQ (params.size(), velk::kNumParams);
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        // getParameters() hands out the base type, while the conversion to plain units lives in
        // RangedAudioParameter.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (row.id));
        // 100 is the maximum length of the returned name, ample here so that nothing is cut off.
        EXPECT_EQ (ranged->getName (100), juce::String (row.section) + " " + row.name);
        // The default is held normalised, so it is converted back to plain units and compared with
        // float tolerance.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_FLOAT_EQ (p->apvts.getRawParameterValue (row.id)->load(), row.defaultValue) << row.id;
    }
    // Pins a zero-based position as well as a name: inserting, removing or moving a row before
    // this one makes the check fail.
    EXPECT_EQ (params[57]->getName (100), "MASTER Volume");
    EXPECT_EQ (p->getCurrentProgram(), 0);
}

TEST (Parameters, ValueTexts)
{
    struct Row
    {
        const char* id;
        float value;
        const char* text;
    };
    // Values are in plain units, or an index for choices: o1oct 2 is the entry labelled "0". The
    // unit and the number of decimals follow the value before rounding, so 999.999 reads "1000 Hz"
    // rather than "1.00 kHz", and 9.999 keeps two decimals as "10.00 Hz". The sign differs by row:
    // fenv 0.004 is 0.4 % and still shows "+0 %", while o2fine -0.4 shows "0 ct" without one.
    const Row rows[] = {
        {"cutoff", 2500, "2.50 kHz"},
        {"cutoff", 1000, "1.00 kHz"},
        {"cutoff", 900, "900 Hz"},
        {"cutoff", 20, "20 Hz"},
        {"lrate", 4, "4.00 Hz"},
        {"lrate", 9.5f, "9.50 Hz"},
        {"lrate", 12, "12 Hz"},
        {"ensrate", 0.6f, "0.60 Hz"},
        {"fa", 0.005f, "5 ms"},
        {"ar", 0.3f, "300 ms"},
        {"fd", 1.5f, "1.50 s"},
        {"rdecay", 20, "20.00 s"},
        {"glide", 0, "0 ms"},
        {"dtime", 375, "375 ms"},
        {"rpre", 20, "20 ms"},
        {"fenv", 0.3f, "+30 %"},
        {"fenv", -0.3f, "-30 %"},
        {"fenv", 0, "0 %"},
        {"o1level", 0.8f, "80 %"},
        {"o2semi", 7, "+7 st"},
        {"o2semi", -12, "-12 st"},
        {"o2semi", 0, "0 st"},
        {"bend", 2, "+2 st"},
        {"o2fine", 7, "+7 ct"},
        {"o2fine", -5, "-5 ct"},
        {"volume", -6, "-6.0 dB"},
        {"volume", 12, "+12.0 dB"},
        {"volume", 0, "0.0 dB"},
        {"o1oct", 2, "0"},
        {"dsync", 3, "1/8"},
        {"o1wave", 1, "PULSE"},
        {"sync", 1, "ON"},
        {"lshape", 4, "S&H"},
        // near the unit boundaries, clear of any rounding tie after the normalised round trip
        {"cutoff", 999.999f, "1000 Hz"},
        {"cutoff", 19999.9f, "20.00 kHz"},
        {"lrate", 9.999f, "10.00 Hz"},
        {"lrate", 9.9f, "9.90 Hz"},
        {"ar", 0.9999f, "1000 ms"},
        {"ar", 1.001f, "1.00 s"},
        {"o2fine", 2.4f, "+2 ct"},
        {"o2fine", -0.4f, "0 ct"},
        {"volume", -0.04f, "-0.0 dB"},
        {"fenv", 0.004f, "+0 %"},
    };
    auto p = makeProcessor();
    for (const auto& r : rows)
    {
        auto& prm = parameter (*p, r.id);
        // getText() expects a normalised value, so the plain one makes a round trip through the
        // range and may come back slightly off.
        EXPECT_EQ (prm.getText (prm.convertTo0to1 (r.value), 100), juce::String (r.text)) << r.id << " " << r.value;
    }
}

TEST (Parameters, TextsTypedIntoAHostAreReadAsThePanelShowsThem)
{
    // A host that lets the user type a value hands the text back to the parameter:
    // the panel's own texts, with or without the space or the unit, give that value;
    // a bare number stays in the row's units.
    struct Row
    {
        const char* id;
        const char* text;
        float plain;
    };
    const Row rows[] = {
        {"o1shape", "50 %", 0.5f},      {"o1shape", "50%", 0.5f},     {"o1shape", "0.25", 0.25f},
        {"cutoff", "2.5 kHz", 2500.0f}, {"cutoff", "800 Hz", 800.0f}, {"cutoff", "800", 800.0f},
        {"ar", "300 ms", 0.3f},         {"ar", "1.5 s", 1.5f},        {"o2semi", "+7 st", 7.0f},
        {"volume", "-6.0 dB", -6.0f},
    };
    auto p = makeProcessor();
    for (const auto& r : rows)
    {
        auto& prm = parameter (*p, r.id);
        const float plain = prm.convertFrom0to1 (prm.getValueForText (r.text));
        // The tolerance is relative above 1 and absolute below: 2500 Hz may be off by 2.5, 0.3 s
        // by 0.001.
        EXPECT_NEAR (plain, r.plain, 1.0e-3f * std::max (1.0f, std::abs (r.plain))) << r.id << " \"" << r.text << '"';
    }
}

TEST (Parameters, SemitoneRowsSnapAndSkewCentresSitAtMidTravel)
{
    auto p = makeProcessor();
    for (const char* id : {"o2semi", "bend"})
    {
        auto& prm = parameter (*p, id);
        // On a whole-step row, 3.4 must come back from the round trip as exactly 3.
        const float plain = prm.convertFrom0to1 (prm.convertTo0to1 (3.4f));
        EXPECT_EQ (plain, 3.0f) << id;
    }
    // The fine-tune row is continuous, so the same 3.4 must not land on 3.
    EXPECT_NE (parameter (*p, "o2fine").convertFrom0to1 (parameter (*p, "o2fine").convertTo0to1 (3.4f)), 3.0f);

    struct Row
    {
        const char* id;
        float centre;
    };
    // Normalised 0.5 has to map to the skew centre, within a ten-thousandth of it: 0.09 Hz for the
    // 900 Hz cutoff.
    for (const Row& r : {Row{"cutoff", 900}, Row{"dtime", 400}, Row{"glide", 0.25f}, Row{"lrate", 2}})
        EXPECT_NEAR (parameter (*p, r.id).convertFrom0to1 (0.5f), r.centre, r.centre * 1e-4f) << r.id;
}

// ---------------------------------------------------------------- processor

TEST (Processor, BusLayouts)
{
    auto p = makeProcessor();
    // Builds a layout with a single output bus and no input bus, as suits an instrument.
    auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (set);
        return l;
    };
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p->checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    // A layout without an output bus must be refused, not read as if it had one.
    EXPECT_FALSE (p->checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout{}));

    EXPECT_EQ (p->getTotalNumInputChannels(), 0);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p->getName(), "Ashen Velk");
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_EQ (p->getTailLengthSeconds(), 12.0);
}

TEST (Processor, RenderBuffersAreSizedInPrepareAndGrowForLongBlocks)
{
    auto p = makeProcessor (48000.0, 32);
    // The buffer has a floor of 64 samples, so preparing for 32 still gives 64.
    EXPECT_EQ (p->renderBufferSize(), 64);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->renderBufferSize(), 512);
    // This block is longer than the 512 prepared for; the buffer must grow to 1000 within the
    // call.
    renderSilence (*p, 1000);
    EXPECT_EQ (p->renderBufferSize(), 1000);
}

TEST (Processor, PrepareSilencesVoicesAndKeyboard)
{
    auto p = makeProcessor (44100.0, 256);
    p->keyboardState.noteOn (1, 60, 1.0f);
    // noteOn() above changes just the keyboard state; the engine gets the note when this block is
    // rendered.
    renderSilence (*p, 256);
    EXPECT_EQ (p->getEngine().numActiveVoices(), 1);
    EXPECT_TRUE (p->keyboardState.isNoteOn (1, 60));

    p->prepareToPlay (96000.0, 256);
    EXPECT_EQ (p->getEngine().numActiveVoices(), 0);
    // The mask 0xffff covers all 16 MIDI channels, so the key must be up on each of them.
    EXPECT_FALSE (p->keyboardState.isNoteOnForChannels (0xffff, 60));
    EXPECT_EQ (p->getEngine().sampleRate, 96000.0f);
    // A separate engine prepared at the same rate supplies the expected delay-line length, so the
    // test doesn't repeat the sizing formula.
    auto fresh = std::make_unique<velk::Engine>();
    fresh->prepare (96000.0, 256);
    EXPECT_EQ (p->getEngine().ensemble.lines[0].size(), fresh->ensemble.lines[0].size()) << "sized for the new rate";
}

// Keys of the on-screen keyboard reach the engine in the next block, however
// many quiet blocks passed before; host notes still show on the keyboard.
TEST (Processor, KeyboardKeysReachTheEngineAfterQuietBlocks)
{
    auto p = makeProcessor (48000.0, 32);
    const auto& e = p->getEngine();
    for (int round = 0; round < 3; ++round)
    {
        // 50 blocks of 32 samples are 1600 samples, about 33 ms at 48 kHz, with nothing for the
        // processor to pick up.
        for (int b = 0; b < 50; ++b)
            renderSilence (*p, 32);
        // A new note per round keeps voiceOf() from finding a voice left over from an earlier
        // round.
        p->keyboardState.noteOn (1, 60 + round, 0.8f);
        renderSilence (*p, 32);
        const int k = voiceOf (e, 60 + round);
        ASSERT_GE (k, 0) << round;
        EXPECT_TRUE (e.voice (k).gate) << round;

        for (int b = 0; b < 50; ++b)
            renderSilence (*p, 32);
        p->keyboardState.noteOff (1, 60 + round, 0.0f);
        renderSilence (*p, 32);
        EXPECT_FALSE (e.voice (k).gate) << round;
    }

    // The opposite direction: notes arriving in the host's MIDI must show in keyboardState as well
    // as sound.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, 0.5f), 5);
    renderBlock (*p, midi, 32);
    EXPECT_TRUE (p->keyboardState.isNoteOn (1, 72));
    EXPECT_GE (voiceOf (e, 72), 0);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 72), 0);
    renderBlock (*p, midi, 32);
    EXPECT_FALSE (p->keyboardState.isNoteOn (1, 72));
}

// Blocks read the parameters only after one changed: every way a value reaches
// the processor must still be heard by the next block.
TEST (Processor, EveryWayOfSettingParametersReachesTheEngineAfterQuietBlocks)
{
    auto p = makeProcessor (48000.0, 32);
    // A second processor serves as the source of a saved state whose values differ from those p
    // holds when the state is restored.
    auto other = makeProcessor();
    setPlain (*other, "cutoff", 345.0f);
    setPlain (*other, "dfb", 0.7f);
    juce::MemoryBlock saved;
    other->getStateInformation (saved);

    struct Way
    {
        const char* name;
        std::function<void()> set;
    };
    // Order matters, as each way starts from what the previous one left. Both program changes and
    // the restored state replace values set before them, so a block that missed the change would
    // still hold old ones.
    const Way ways[] = {
        {"host or panel", [&] { setPlain (*p, "cutoff", 2345.0f); }},
        {"program", [&] { p->setCurrentProgram (7); }},
        {"restored state", [&] { p->setStateInformation (saved.getData(), (int) saved.getSize()); }},
        {"program again", [&] { p->setCurrentProgram (3); }},
        {"one more host change", [&] { setPlain (*p, "rmix", 0.05f); }},
    };
    for (const Way& way : ways)
    {
        // Quiet blocks use up the previous change first, so a leftover update can't hide a missed
        // one.
        for (int b = 0; b < 50; ++b)
            renderSilence (*p, 32);
        way.set();
        renderSilence (*p, 32);
        for (int i = 0; i < count; ++i)
        {
            const char* id = velk::paramTable()[i].id;
            // Compares the full table, not just the value that was set, and exactly: the engine's
            // params are in row order and hold the raw values unchanged.
            EXPECT_EQ (p->getEngine().params[i], p->apvts.getRawParameterValue (id)->load()) << way.name << ": " << id;
        }
    }
}

TEST (Processor, MidiDispatch)
{
    auto p = makeProcessor();
    auto& e = p->getEngine();
    juce::MidiBuffer midi;

    struct Bend
    {
        int value;
        float expected;
    };
    // The 14-bit value maps as (value - 8192) / 8192. 0x2000 is 8192 and gives 0, 0 gives -1, and
    // the top value 16383 gives 8191/8192, just short of +1.
    for (const Bend& b : {Bend{0x2000, 0.0f}, Bend{0, -1.0f}, Bend{0x3FFF, 8191.0f / 8192.0f}})
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::pitchWheel (5, b.value), 0);
        renderBlock (*p, midi, 64);
        EXPECT_EQ (e.pitchBend, b.expected) << b.value;
    }

    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 1, 127), 3);
    renderBlock (*p, midi, 64);
    EXPECT_EQ (e.modWheel, 1.0f);

    // velocity 0 note-on acts as a note-off, on any channel
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 0);
    // 0x97 is a note-on status for channel 8, while the note began on channel 3, so the release
    // goes by note number alone.
    midi.addEvent (juce::MidiMessage (0x97, 60, 0), 10);
    renderBlock (*p, midi, 64);
    EXPECT_FALSE (e.voice (0).gate);
    EXPECT_EQ (e.voice (0).ampEnv.stage, velk::Envelope::Release);
    // The voice keeps the velocity it started with; the 0 of the second message must not overwrite
    // it.
    EXPECT_FLOAT_EQ (e.voice (0).velocity, 100.0f / 127.0f);

    // sustain pedal: down holds, up releases
    midi.clear();
    // 64 is the lowest value that counts as pedal down; 63, sent further below, is the highest
    // that counts as up.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 64), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 1);
    midi.addEvent (juce::MidiMessage::noteOff (1, 62), 2);
    renderBlock (*p, midi, 64);
    const int v62 = voiceOf (e, 62);
    ASSERT_GE (v62, 0);
    // The key is already up, but the pedal marks the voice as sustained instead of releasing it.
    EXPECT_TRUE (e.voice (v62).sustained);
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 63), 0);
    renderBlock (*p, midi, 64);
    EXPECT_FALSE (e.sustainDown);
    EXPECT_EQ (e.voice (v62).ampEnv.stage, velk::Envelope::Release);

    // 123 releases, 120 silences; other messages are ignored
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 40), 2);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 3);
    renderBlock (*p, midi, 64);
    ASSERT_GE (voiceOf (e, 64), 0);
    EXPECT_TRUE (e.voice (voiceOf (e, 64)).gate);
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    renderBlock (*p, midi, 64);
    for (int k = 0; k < velk::kNumVoices; ++k)
        EXPECT_FALSE (e.voice (k).gate);
    // Controller 123 opens the gates but leaves the voices active until their release ends, unlike
    // 120 below, which must leave none active by the end of its block.
    EXPECT_GT (e.numActiveVoices(), 0) << "notes ring through their release";
    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 10);
    renderBlock (*p, midi, 64);
    EXPECT_EQ (e.numActiveVoices(), 0);
}

TEST (Processor, EventsActAtTheirExactSamplePositions)
{
    // Two notes at the same position start in the same sample: their envelopes
    // match exactly. A note 100 samples later lags by exactly 100 envelope steps.
    auto p = makeProcessor();
    // 0.05 s is 2400 samples at 48 kHz, far more than the 312 that the earliest note gets in this
    // block.
    setPlain (*p, "aa", 0.05f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 127), 300);
    renderBlock (*p, midi, 512);

    const auto& e = p->getEngine();
    EXPECT_EQ (e.voice (0).ampEnv.level, e.voice (1).ampEnv.level);

    // The same envelopes stepped on their own: lane 0 from sample 200, lane 1 from 300.
    velk::EnvelopeBank envelopes;
    envelopes.prepare (48000.0f, true); // the amplitude envelope, with its declick
    // The attack is the value set on the processor above. The other times and the sustain have to
    // equal the processor's own settings, or the exact comparisons fail.
    envelopes.coefs.setTimes (0.05f, 0.5f, 0.9f, 0.3f);
    // process() is given at most kChunk samples, so longer runs are cut up and the last piece may
    // be shorter. levels is scratch; the results are read from the bank itself.
    auto step = [&envelopes] (int n)
    {
        velk::ChunkLanes levels;
        for (; n > 0; n -= velk::kChunk)
            envelopes.process (std::min (n, velk::kChunk), levels, nullptr);
    };
    // Lane 0 gets 100 + 212 = 312 steps, matching 512 - 200. Lane 1 enters its attack after the
    // first 100 and gets 212, matching 512 - 300.
    envelopes.enterAttack (0);
    step (100);
    envelopes.enterAttack (1);
    step (212);
    EXPECT_EQ (e.voice (0).ampEnv.level, envelopes.level[0]);
    // Voice 2 holds the third note, compared with lane 1. Equality is exact, so cutting the block
    // at other places must not change the envelope.
    EXPECT_EQ (e.voice (2).ampEnv.level, envelopes.level[1]);
    EXPECT_EQ (e.voice (2).ampEnv.output, envelopes.output[1]);
}

TEST (Processor, EventsOutsideTheBlockAndEmptyBlocks)
{
    auto p = makeProcessor();
    auto& e = p->getEngine();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), -20); // handled at 0
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), 900); // after the block
    renderBlock (*p, midi, 256);
    // The event at 900 isn't dropped: it is applied once the 256 samples are done, so its voice is
    // active but has not moved from level 0.
    EXPECT_EQ (e.numActiveVoices(), 2);
    EXPECT_GT (e.voice (0).ampEnv.level, 0.0f);
    EXPECT_EQ (e.voice (1).ampEnv.level, 0.0f) << "no sample rendered after the late note";

    midi.clear();
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 0);
    renderBlock (*p, midi, 0);
    EXPECT_EQ (e.numActiveVoices(), 0) << "a block of 0 samples still handles its MIDI";
}

TEST (Processor, ABlockWithoutMidiIsOneEngineCall)
{
    // The output peak decays by 0.9 once per engine call.
    auto p = makeProcessor();
    // Silence adds no peak of its own, so the value left afterwards shows the number of decays.
    p->getEngine().outputPeak = 1.0f;
    renderSilence (*p, 512);
    EXPECT_FLOAT_EQ (p->outputLevel.load(), 0.9f);

    juce::MidiBuffer midi;
    // Controller 7 has no effect on the engine but still splits the block. The two events at 100
    // share one split, because an empty stretch makes no engine call; three calls give 0.9 cubed,
    // 0.729.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 100);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 100);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 300);
    // The first half left the peak decayed, so it is set back to 1 before counting again.
    p->getEngine().outputPeak = 1.0f;
    renderBlock (*p, midi, 512);
    EXPECT_FLOAT_EQ (p->outputLevel.load(), 0.9f * 0.9f * 0.9f) << "stretches 0-100, 100-300, 300-512";
}

TEST (Processor, TempoFromThePlayHeadWithinLimits)
{
    auto p = makeProcessor();
    FixedTempo head;
    p->setPlayHead (&head);
    struct Row
    {
        juce::Optional<double> bpm;
        float expected;
    };
    // Row order matters: a rejected tempo leaves the previous one in place. The limits are
    // exclusive, so 20 and 400 both keep 140, while 20.5 and 399 are taken. The empty tempo at the
    // end keeps 399.
    const Row rows[] = {
        {140.0, 140.0f}, {20.0, 140.0f}, {400.0, 140.0f}, {20.5, 20.5f}, {399.0, 399.0f}, {{}, 399.0f},
    };
    for (const auto& r : rows)
    {
        head.bpm = r.bpm;
        renderSilence (*p, 32);
        EXPECT_EQ (p->getEngine().bpm, r.expected);
    }
    // Without a play head the last tempo also stays. This detaches the local head before it goes
    // out of scope.
    p->setPlayHead (nullptr);
    renderSilence (*p, 32);
    EXPECT_EQ (p->getEngine().bpm, 399.0f);
}

TEST (Processor, ParameterSnapshotAndMonoFoldDown)
{
    auto p = makeProcessor();
    setPlain (*p, "cutoff", 1234.0f);
    setPlain (*p, "unison", 2.0f);
    renderSilence (*p, 16);
    // Cutoff passes through the normalised range, so it is compared with tolerance; the unison
    // value must come through exactly.
    EXPECT_FLOAT_EQ (p->getEngine().params[velk::pid::cutoff], 1234.0f);
    EXPECT_EQ (p->getEngine().params[velk::pid::unison], 2.0f);

    // mono output: the average of the two render channels
    p->setPlayConfigDetails (0, 1, 48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    juce::AudioBuffer<float> mono (1, 512);
    p->processBlock (mono, midi);
    juce::AudioBuffer<float> stereo (2, 512);
    // A second processor with the same settings gives the stereo reference.
    auto q = makeProcessor();
    setPlain (*q, "cutoff", 1234.0f);
    setPlain (*q, "unison", 2.0f);
    // Matches the 16 silent samples p has already rendered, so whatever advances with time in the
    // engine stands at the same point in both before the note.
    renderSilence (*q, 16);
    // processBlock() takes its MIDI buffer by non-const reference and may change it, so the
    // reference run gets its own.
    juce::MidiBuffer midi2;
    midi2.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    q->processBlock (stereo, midi2);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (mono.getSample (0, i), 0.5f * stereo.getSample (0, i) + 0.5f * stereo.getSample (1, i));
}
