// What a host's controls show of the plug-in, through the framework's own plug-in
// hosting: the values after a restore, in the order hosts use, the steps of the
// whole-semitone rows, and what comes back from the plug-in besides audio.
//
// An LV2 host keeps a value for each parameter and learns the plug-in's values
// only from its output port, while the plug-in processes; a VST3 host reads them
// from the controller.

#include "tests/host/HostSupport.h"
#include "tests/host/RenderPlan.h"

#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using velk::host::Format;

namespace
{
// The plain value the plug-in keeps for a parameter in its own state document.
double savedValue (const juce::XmlElement& document, const char* id)
{
    const auto* child = document.getChildByAttribute ("id", id);
    return child != nullptr ? child->getDoubleAttribute ("value", std::nan ("")) : std::nan ("");
}

class HostControlTest : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = velk::host::loadPlugin (format(), error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepareToPlay (velk::host::kSampleRate, velk::host::kBlockSize);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    Format format() const { return GetParam(); }

    juce::AudioProcessorParameter* param (const velk::ParamInfo& row)
    {
        auto* found = velk::host::findParameter (*plugin, format(), row);
        EXPECT_NE (found, nullptr) << "the host has no parameter " << row.id;
        return found;
    }

    std::unique_ptr<juce::XmlElement> document()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        return velk::host::pluginDocument (format(), state);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// A host that moves parameters and then restores a state (a validator's state
// test, a project reopened over a live instance) or chooses a program must then
// show the restored values, and the plug-in must hold them: the values the host
// moved are not sent back over the restored ones. In one order nothing is
// processed between the moves and the restore, so the host still has the moves
// queued when the next block runs.
TEST_P (HostControlTest, AfterARestoreTheHostShowsTheRestoredValues)
{
    // What each program is, in the plug-in's document and in the host's own units.
    struct Reference
    {
        int program;
        juce::MemoryBlock state;
        std::unique_ptr<juce::XmlElement> document;
        std::vector<float> shown;
    };
    Reference references[2];
    const char* names[] = {"Frozen Cathedral", "Cold Pulse Bass"};
    for (int r = 0; r < 2; ++r)
    {
        auto& ref = references[r];
        ref.program = velk::host::findProgram (*plugin, names[r]);
        ASSERT_GE (ref.program, 0);
        plugin->setCurrentProgram (ref.program);
        velk::host::settle (*plugin);
        plugin->getStateInformation (ref.state);
        ref.document = velk::host::pluginDocument (format(), ref.state);
        ASSERT_NE (ref.document, nullptr);
        for (int i = 0; i < velk::kNumParams; ++i)
        {
            auto* p = param (velk::paramTable()[i]);
            ref.shown.push_back (p != nullptr ? p->getValue() : 0.0f);
        }
    }

    // The plug-in is on Cold Pulse Bass; each row returns to the other program, so a
    // program chosen is always a change of program.
    struct Case
    {
        const char* what;
        bool restoreState; // else choose the program
        bool blockBetween;
        int reference;
    };
    const Case cases[] = {
        {"state restored, no block between", true, false, 0},
        {"state restored, a block between", true, true, 1},
        {"program chosen, no block between", false, false, 0},
        {"program chosen, a block between", false, true, 1},
    };
    juce::Random random (20250312);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ", seed 20250312");
        const auto& ref = references[c.reference];
        for (int i = 0; i < velk::kNumParams; ++i)
            if (auto* p = param (velk::paramTable()[i]))
                p->setValue (random.nextFloat());
        if (c.blockBetween)
            velk::host::settle (*plugin);

        if (c.restoreState)
            plugin->setStateInformation (ref.state.getData(), (int) ref.state.getSize());
        else
            plugin->setCurrentProgram (ref.program);
        velk::host::settle (*plugin);

        const auto held = document();
        ASSERT_NE (held, nullptr);
        int wrongInHost = 0, wrongInPlugin = 0;
        for (int i = 0; i < velk::kNumParams; ++i)
        {
            const auto& row = velk::paramTable()[i];
            auto* p = param (row);
            if (p == nullptr)
                continue;
            const bool hostRight = std::abs (p->getValue() - ref.shown[(size_t) i]) <= 1.0e-5f;
            const double want = savedValue (*ref.document, row.id);
            const bool pluginRight =
                std::abs (savedValue (*held, row.id) - want) <= 1.0e-6 * juce::jmax (1.0, std::abs (want));
            wrongInHost += hostRight ? 0 : 1;
            wrongInPlugin += pluginRight ? 0 : 1;
            EXPECT_TRUE (hostRight) << row.id << ": the host shows " << p->getCurrentValueAsText();
            EXPECT_TRUE (pluginRight) << row.id << ": the plug-in holds " << savedValue (*held, row.id) << ", restored "
                                      << want;
        }
        std::cout << "[ restore  ] " << velk::host::formatName (format()) << ", " << c.what << ": " << wrongInHost
                  << " of " << velk::kNumParams << " wrong in the host, " << wrongInPlugin << " in the plug-in\n";
    }
}

// The whole-semitone rows are stepped for the host, one step a semitone, and a
// value entered in whole semitones is kept as that plain value.
TEST_P (HostControlTest, SemitoneRowsStepInWholeSemitones)
{
    for (const char* id : {"o2semi", "bend"})
    {
        SCOPED_TRACE (id);
        const auto& row = velk::paramTable()[velk::findParam (id)];
        auto* p = param (row);
        if (p == nullptr)
            continue;
        EXPECT_TRUE (p->isDiscrete());
        EXPECT_EQ (p->getNumSteps(), juce::roundToInt (row.maxValue - row.minValue) + 1);
    }

    const auto& semi = velk::paramTable()[velk::findParam ("o2semi")];
    for (const float plain : {-12.0f, -5.0f, 7.0f, 12.0f})
    {
        SCOPED_TRACE (plain);
        auto* p = param (semi);
        if (p == nullptr)
            return;
        p->setValue ((plain - semi.minValue) / (semi.maxValue - semi.minValue));
        velk::host::settle (*plugin);
        const auto held = document();
        ASSERT_NE (held, nullptr);
        EXPECT_EQ (savedValue (*held, "o2semi"), plain);
    }
}

// The plug-in makes no MIDI: the notes it is played come back to the host as
// nothing (an LV2 wrapper that echoes its input hands them all back).
TEST_P (HostControlTest, NotesPlayedComeBackAsNoMidi)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin->getTotalNumOutputChannels()), velk::host::kBlockSize);
    int returned = 0;
    for (int block = 0; block < 4; ++block)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block, (juce::uint8) 100), 10);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block), 400);
        plugin->processBlock (buffer, midi);
        returned += midi.getNumEvents();
    }
    EXPECT_EQ (returned, 0) << "MIDI events came back from the plug-in";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostControlTest, testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& test) { return velk::host::formatName (test.param); });

} // namespace
