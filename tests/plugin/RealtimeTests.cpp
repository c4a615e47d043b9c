// The audio thread's promises, measured on the real processor: after prepare,
// processBlock takes nothing from the heap and takes no lock except the keyboard
// state's, with notes, LFO, echo and reverb running and parameters moving; and it
// flushes denormals, so fading tails cost no more than loud ones.

#include "engine/FlushDenormals.h"
#include "tests/support/HeapAndLockCounter.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{
using velk::test::Counted;
const auto count = velk::test::countHeapAndLocks;

class Tempo : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (133.0);
        return info;
    }
};

// Voluntary context switches of this thread: a thread that waits for a lock or
// for the system gives up the processor and adds one.
long voluntarySwitches()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

struct RealtimeFixture : ::testing::Test
{
    static constexpr int kBlock = 512;

    void SetUp() override
    {
        processor = velk::test::newProcessor();
        processor->setPlayHead (&tempo);
        midi.ensureSize (4096); // a host's MIDI buffer has room for a block's events
        buffer.setSize (2, kBlock);
    }
    void TearDown() override { processor->setPlayHead (nullptr); }

    void set (const char* id, float plain) { velk::test::setPlain (*processor, id, plain); }

    // The locks the on-screen keyboard takes when it queues a note: the keyboard state's.
    std::set<const void*> keyboardLocks()
    {
        const Counted c = count (
            [this]
            {
                processor->keyboardState.noteOn (1, 30, 0.5f);
                processor->keyboardState.noteOff (1, 30, 0.0f);
            });
        return {c.locks.begin(), c.locks.end()};
    }

    // One processBlock of n samples, counted; the MIDI is cleared afterwards.
    Counted block (int n)
    {
        buffer.setSize (2, n, false, false, true);
        const long switchesBefore = voluntarySwitches();
        const Counted c = count ([this] { processor->processBlock (buffer, midi); });
        switches += voluntarySwitches() - switchesBefore;
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
        return c;
    }

    std::unique_ptr<VelkProcessor> processor;
    Tempo tempo;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> out;
    long switches = 0;
};
} // namespace

TEST_F (RealtimeFixture, ProcessBlockNeitherAllocatesNorLocksWhileEverythingRuns)
{
    processor->prepareToPlay (48000.0, kBlock);
    const std::set<const void*> keyboard = keyboardLocks();
    ASSERT_FALSE (keyboard.empty()) << "the lock counting must see the keyboard state's lock";

    // Every effect and modulation on; the sound changes as the test goes.
    for (const auto& [id, v] : {std::pair<const char*, float>{"lpitch", 0.4f},
                                {"lfilt", 0.6f},
                                {"lpw", 0.5f},
                                {"ldelay", 0.5f},
                                {"dmix", 0.6f},
                                {"dfb", 0.9f},
                                {"rmix", 0.7f},
                                {"ens", 1.0f},
                                {"crush", 0.4f},
                                {"unison", 3.0f},
                                {"o1wave", 5.0f},
                                {"noise", 0.3f},
                                {"glide", 0.05f},
                                {"fdrive", 0.8f}})
        set (id, v);

    std::mt19937 random (7u);
    long allocationsSeen = 0, foreignLocks = 0, keyboardLocksSeen = 0;
    const auto& params = processor->getParameters();
    for (int b = 0; b < 600; ++b)
    {
        // Between blocks, as a host or the editor would: parameters move, modes and
        // effect types change, a preset is loaded now and then.
        for (int k = 0; k < 3; ++k)
            params[(int) (random() % (unsigned) params.size())]->setValueNotifyingHost ((float) (random() % 1001) /
                                                                                        1000.0f);
        set ("dmode", (float) ((b / 50) % 3));
        set ("rtype", (float) ((b / 40) % 4));
        set ("vmode", (float) ((b / 150) % 3));
        set ("lsync", (float) ((b / 30) % 9));
        set ("dmix", 0.6f);
        set ("rmix", 0.7f);
        if (b % 97 == 0)
            processor->setCurrentProgram ((b / 97) % processor->getNumPrograms());

        // Notes beyond the twelve voices, pedal, wheels, all notes off, a short system message.
        const int n = b % 10 == 9 ? (int) (random() % (unsigned) kBlock) : kBlock;
        for (int e = 0; e < 6; ++e)
        {
            const int at = n > 0 ? (int) (random() % (unsigned) n) : 0;
            const int note = 36 + (int) (random() % 48);
            midi.addEvent (random() % 3 == 0
                               ? juce::MidiMessage::noteOff (1 + e, note)
                               : juce::MidiMessage::noteOn (1 + e, note, (juce::uint8) (1 + random() % 127)),
                           at);
        }
        midi.addEvent (juce::MidiMessage::pitchWheel (3, (int) (random() % 16384)), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, (int) (random() % 128)), n / 2);
        midi.addEvent (juce::MidiMessage::controllerEvent (4, 64, b % 20 < 10 ? 127 : 0), n / 3);
        if (b % 45 == 44)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), n / 4);
        if (b % 120 == 119)
            midi.addEvent (juce::MidiMessage::allSoundOff (1), n / 5);
        const juce::uint8 shortSysEx[] = {0xf0, 0x7d, 0x01, 0xf7};
        midi.addEvent (shortSysEx, 4, n - 1);
        if (b % 7 == 0)
            processor->keyboardState.noteOn (1, 60 + b % 12, 0.8f); // the on-screen keyboard
        if (b % 7 == 3)
            processor->keyboardState.allNotesOff (1);

        const Counted c = block (n);
        allocationsSeen += c.allocations;
        for (const void* lock : c.locks)
            (keyboard.count (lock) != 0 ? keyboardLocksSeen : foreignLocks) += 1;
    }

    EXPECT_EQ (allocationsSeen, 0);
    EXPECT_EQ (foreignLocks, 0);
    EXPECT_GE (keyboardLocksSeen, 600) << "each block takes the keyboard state's lock";
    EXPECT_EQ (switches, 0) << "the audio thread waited for something";

    // and the blocks did sound, with echo and reverb tails
    EXPECT_TRUE (velk::test::allFinite (out));
    EXPECT_GT (velk::test::rmsDb (out), -40.0f);
}

TEST_F (RealtimeFixture, LongSystemExclusiveMessagesCostTheDriverNothing)
{
    // A message longer than eight bytes lives on the heap once copied into a
    // juce::MidiMessage. The keyboard state copies every message of the block so
    // (that is the framework's own code); the block driver reads the bytes in place.
    processor->prepareToPlay (48000.0, kBlock);
    juce::uint8 sysEx[40]{0xf0};
    for (int i = 1; i < 39; ++i)
        sysEx[i] = (juce::uint8) i;
    sysEx[39] = 0xf7;

    auto fill = [&] (juce::MidiBuffer& m)
    {
        m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        m.addEvent (sysEx, 40, 10);
        m.addEvent (sysEx, 40, 200);
    };

    juce::MidiKeyboardState bareKeyboard;
    juce::MidiBuffer bareMidi;
    bareMidi.ensureSize (4096);
    fill (bareMidi);
    const Counted framework = count ([&] { bareKeyboard.processNextMidiBuffer (bareMidi, 0, kBlock, true); });

    fill (midi);
    const Counted driver = block (kBlock);
    EXPECT_GT (framework.allocations, 0) << "the keyboard state copies long messages to the heap";
    EXPECT_EQ (driver.allocations, framework.allocations);
    EXPECT_EQ (processor->getEngine().numActiveVoices(), 1);
}

TEST_F (RealtimeFixture, ABlockLongerThanAnnouncedGrowsTheBuffersOnce)
{
    // A host that breaks its promise about the block size gets its audio, at the
    // cost of one allocation per render buffer; the blocks after it need none.
    processor->prepareToPlay (48000.0, 256);
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    EXPECT_EQ (block (256).allocations, 0);
    EXPECT_GT (block (1024).allocations, 0);
    for (int b = 0; b < 20; ++b)
        EXPECT_EQ (block (b % 2 == 0 ? 1024 : 700).allocations, 0) << b;
    EXPECT_EQ (processor->renderBufferSize(), 1024);
    EXPECT_TRUE (velk::test::allFinite (out));
    EXPECT_GT (velk::test::peak (out), 0.01f);
}

namespace
{
// A chord into short echo and reverb tails: every state of the effect chain decays
// far below the smallest normal float within a few seconds.
const std::pair<const char*, float> kShortTails[] = {{"rdecay", 0.2f}, {"rmix", 0.6f}, {"dmix", 0.4f},
                                                     {"dfb", 0.0f},    {"ar", 0.05f},  {"ens", 0.35f}};

struct TailFigures
{
    long subnormal = 0;    // output samples between 0 and the smallest normal float
    float lastPeak = 0.0f; // magnitude, over the last block
};

void tally (TailFigures& f, const float* x, int n)
{
    f.lastPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        if (a > 0.0f && a < FLT_MIN)
            ++f.subnormal;
        f.lastPeak = std::max (f.lastPeak, a);
    }
}

constexpr double kTailRate = 48000.0;
constexpr int kTailBlock = 512;
constexpr int kTailBlocks = (int) (8.0 * kTailRate / kTailBlock);
} // namespace

TEST_F (RealtimeFixture, TailsFadeToZeroWithoutPassingThroughSubnormals)
{
    // As the tails fade far below anything audible, no sample becomes a subnormal
    // number (which costs many times more on most processors): the processor flushes
    // denormals while it processes, and the engine itself sets every state that
    // decays below its silence floor to exactly zero, so the tail ends in true
    // silence with or without the flush.
    processor->prepareToPlay (kTailRate, kTailBlock);
    for (const auto& [id, v] : kShortTails)
        set (id, v);
    TailFigures processed;
    for (int b = 0; b < kTailBlocks; ++b)
    {
        if (b == 0)
            for (int note : {48, 55, 60, 64})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
        if (b == 24)
            for (int note : {48, 55, 60, 64})
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        out.clear();
        block (kTailBlock);
        tally (processed, buffer.getReadPointer (0), kTailBlock);
    }
    EXPECT_EQ (processed.subnormal, 0);
    EXPECT_LT (processed.lastPeak, 1.0e-30f) << "the tail faded below -600 dB";

    // The same engine and settings, driven directly, with and without the flush.
    auto engineTail = [] (bool flush)
    {
        velk::Engine engine;
        for (const auto& [id, v] : kShortTails)
            for (int i = 0; i < velk::kNumParams; ++i)
                if (std::string (velk::paramTable()[i].id) == id)
                    engine.params[i] = v;
        engine.prepare (kTailRate, kTailBlock);
        std::vector<float> l (kTailBlock), r (kTailBlock);
        TailFigures f;
        std::unique_ptr<velk::ScopedFlushDenormals> ftz (flush ? new velk::ScopedFlushDenormals() : nullptr);
        for (int b = 0; b < kTailBlocks; ++b)
        {
            if (b == 0)
                for (int note : {48, 55, 60, 64})
                    engine.noteOn (note, 110.0f / 127.0f);
            if (b == 24)
                for (int note : {48, 55, 60, 64})
                    engine.noteOff (note);
            engine.process (l.data(), r.data(), kTailBlock);
            tally (f, l.data(), kTailBlock);
        }
        return f;
    };
    const TailFigures flushed = engineTail (true);
    const TailFigures unflushed = engineTail (false);
    EXPECT_EQ (flushed.subnormal, 0);
    EXPECT_EQ (unflushed.subnormal, 0) << "without the flush the tail passed through subnormal numbers";
    EXPECT_EQ (flushed.lastPeak, 0.0f) << "the tail did not end in exact silence";
    EXPECT_EQ (unflushed.lastPeak, 0.0f) << "without the flush the tail did not end in exact silence";
}
