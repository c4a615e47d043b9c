// The built VST3 and LV2 bundles, loaded through the framework's own plug-in
// hosting as a host application loads them: what the host is told about the
// plug-in, its parameters and programs, what it renders and what it keeps of
// its state.
//
// Where the formats differ the tests say so: VST3 asks the plug-in for every
// value text and keeps its parameter and program order; LV2 has neither an order
// for parameters and presets nor value texts from the plug-in, so an LV2 host
// finds parameters by URI, labels choices with the scale points of the plug-in's
// description and prints other values as plain numbers.

#include "tests/host/HostSupport.h"
#include "tests/host/RenderPlan.h"

#include "engine/Params.h"
#include "engine/Presets.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using velk::host::Format;

namespace
{
const velk::ParamInfo& row (const char* id)
{
    const int index = velk::findParam (id);
    EXPECT_GE (index, 0) << id;
    return velk::paramTable()[juce::jmax (0, index)];
}

juce::StringArray choicesOf (const velk::ParamInfo& info)
{
    return juce::StringArray::fromTokens (info.choices, "|", "");
}

// The number of whole steps a discrete row moves in, or 0 for a continuous one:
// choice rows step through their entries, semitone rows through whole semitones.
int wholeSteps (const velk::ParamInfo& info)
{
    if (info.choices != nullptr)
        return choicesOf (info).size() - 1;
    if (juce::String (info.unit) == "st")
        return juce::roundToInt (info.maxValue - info.minValue);
    return 0;
}

int bankIndex (const juce::String& name)
{
    const auto& bank = velk::presets();
    for (size_t i = 0; i < bank.size(); ++i)
        if (name == juce::String::fromUTF8 (bank[i].name))
            return (int) i;
    ADD_FAILURE() << "no factory program " << name;
    return -1;
}

// The plain value the plug-in keeps for a parameter in its own state document.
double savedValue (const juce::XmlElement& document, const char* id)
{
    const auto* child = document.getChildByAttribute ("id", id);
    EXPECT_NE (child, nullptr) << id;
    return child != nullptr ? child->getDoubleAttribute ("value", std::nan ("")) : std::nan ("");
}

std::vector<float> channelOf (const std::vector<float>& interleaved, size_t channel)
{
    std::vector<float> out;
    for (size_t i = channel; i < interleaved.size(); i += 2)
        out.push_back (interleaved[i]);
    return out;
}

class HostTest : public testing::TestWithParam<Format>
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

    juce::AudioProcessorParameter* param (const char* id, juce::AudioPluginInstance* instance = nullptr)
    {
        auto* found = velk::host::findParameter (instance != nullptr ? *instance : *plugin, format(), row (id));
        EXPECT_NE (found, nullptr) << "the host has no parameter " << id;
        return found;
    }

    std::unique_ptr<juce::XmlElement> savedDocument (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        auto document = velk::host::pluginDocument (format(), state);
        EXPECT_NE (document, nullptr) << "no plug-in state in the host's state";
        return document;
    }

    // What the host shows for a parameter's current value. The VST3 host asks the
    // plug-in for the text; the LV2 host labels choices itself and prints any
    // other value as its plain number.
    void expectShows (const char* id, float plain, const juce::String& pluginText)
    {
        SCOPED_TRACE (id);
        auto* p = param (id);
        if (p == nullptr)
            return;
        const auto shown = p->getCurrentValueAsText();
        const auto& info = row (id);
        if (info.choices != nullptr)
        {
            EXPECT_EQ (shown, choicesOf (info)[juce::roundToInt (plain)]);
        }
        else if (format() == Format::vst3)
        {
            EXPECT_EQ (shown, pluginText);
        }
        else
        {
            EXPECT_NEAR (shown.getFloatValue(), plain, 1.0e-4f * juce::jmax (1.0f, std::abs (plain))) << shown;
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (HostTest, IsAStereoInstrumentWithMidiInputAndNoAudioInput)
{
    juce::PluginDescription description;
    plugin->fillInPluginDescription (description);
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (plugin->getName(), "Ashen Velk");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    // LV2 has no way to report a tail, so its hosts are not told of the reverb's 12 s.
    if (format() == Format::vst3)
    {
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 12.0, 1.0e-3);
    }
}

// All 58 table rows, named "SECTION Name", each choice with its entries in
// order: "PULSE" is entry 1 of o1wave in both formats.
TEST_P (HostTest, ReportsEveryTableParameterWithItsNameAndChoiceTexts)
{
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), velk::kNumParams);

    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& info = velk::paramTable()[i];
        SCOPED_TRACE (info.id);
        auto* p = param (info.id);
        if (p == nullptr)
            continue;
        EXPECT_EQ (p->getName (1024), juce::String (info.section) + " " + info.name);

        if (info.choices == nullptr)
        {
            if (format() == Format::lv2)
            {
                EXPECT_NEAR (p->getText (p->getDefaultValue(), 1024).getFloatValue(), info.defaultValue,
                             1.0e-4f * juce::jmax (1.0f, std::abs (info.defaultValue)));
            }
            continue;
        }

        const auto entries = choicesOf (info);
        EXPECT_TRUE (p->isDiscrete());
        EXPECT_EQ (p->getNumSteps(), entries.size());
        for (int k = 0; k < entries.size(); ++k)
            EXPECT_EQ (p->getText ((float) k / (float) (entries.size() - 1), 1024), entries[k]) << "entry " << k;
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1024), entries[(int) info.defaultValue]) << "default";
    }
    EXPECT_EQ (param ("cutoff")->getName (1024), "FILTER Cutoff");
    EXPECT_EQ (param ("volume")->getName (1024), "MASTER Volume");
}

// A value entered in the host reaches the processor in the table's units, and the
// host shows it with the table's text (VST3) or as that plain number (LV2).
TEST_P (HostTest, ShowsEnteredValuesWithTheTableTexts)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text; // the value-to-text rules of the parameter table
    };
    const Case cases[] = {
        {"cutoff", 2500.0f, "2.50 kHz"}, {"cutoff", 900.0f, "900 Hz"},  {"cutoff", 20.0f, "20 Hz"},
        {"lrate", 4.0f, "4.00 Hz"},      {"lrate", 12.0f, "12 Hz"},     {"ensrate", 0.6f, "0.60 Hz"},
        {"fa", 0.005f, "5 ms"},          {"fd", 1.5f, "1.50 s"},        {"rdecay", 20.0f, "20.00 s"},
        {"dtime", 375.0f, "375 ms"},     {"rpre", 20.0f, "20 ms"},      {"fenv", -0.3f, "-30 %"},
        {"fenv", 0.3f, "+30 %"},         {"o1level", 0.8f, "80 %"},     {"o2semi", 7.0f, "+7 st"},
        {"o2semi", -12.0f, "-12 st"},    {"o2fine", -5.0f, "-5 ct"},    {"bend", 2.0f, "+2 st"},
        {"volume", -6.0f, "-6.0 dB"},    {"volume", 12.0f, "+12.0 dB"}, {"volume", 0.0f, "0.0 dB"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.text);
        auto* p = param (c.id);
        if (p == nullptr)
            continue;
        p->setValue (p->getValueForText (juce::String (c.plain)));
        velk::host::settle (*plugin);

        expectShows (c.id, c.plain, c.text);
        const auto document = savedDocument (*plugin);
        if (document != nullptr)
        {
            EXPECT_NEAR (savedValue (*document, c.id), c.plain, 1.0e-4 * juce::jmax (1.0f, std::abs (c.plain)));
        }
    }
}

// Every entry of every choice, picked by its text the way a host's menu picks
// it, arrives in the processor as that entry's index.
TEST_P (HostTest, ChoicesPickedByTheirTextReachTheProcessor)
{
    for (int round = 0; round < 9; ++round) // the longest choice list, lsync, has 9 entries
    {
        SCOPED_TRACE ("entry " + juce::String (round));
        for (int i = 0; i < velk::kNumParams; ++i)
        {
            const auto& info = velk::paramTable()[i];
            if (info.choices == nullptr)
                continue;
            const auto entries = choicesOf (info);
            if (auto* p = param (info.id))
                p->setValue (p->getValueForText (entries[juce::jmin (round, entries.size() - 1)]));
        }
        velk::host::settle (*plugin);

        const auto document = savedDocument (*plugin);
        if (document == nullptr)
            return;
        for (int i = 0; i < velk::kNumParams; ++i)
        {
            const auto& info = velk::paramTable()[i];
            if (info.choices != nullptr)
            {
                EXPECT_EQ (savedValue (*document, info.id), juce::jmin (round, choicesOf (info).size() - 1)) << info.id;
            }
        }
    }
}

TEST_P (HostTest, ListsTheTwentyNineFactoryPrograms)
{
    ASSERT_EQ (plugin->getNumPrograms(), 29);
    std::vector<juce::String> shown, bank;
    for (int i = 0; i < 29; ++i)
    {
        shown.push_back (plugin->getProgramName (i));
        bank.push_back (juce::String::fromUTF8 (velk::presets()[(size_t) i].name));
    }
    // LV2 presets are unordered resources, so an LV2 host lists them in an order of
    // its own; VST3 keeps the bank's order.
    if (format() == Format::lv2)
    {
        std::sort (shown.begin(), shown.end());
        std::sort (bank.begin(), bank.end());
    }
    EXPECT_EQ (shown, bank);
}

// Loading a program through the host sets every parameter: the ones the preset
// names to its values, all others back to the table defaults.
TEST_P (HostTest, ChoosingAProgramSetsItsParameters)
{
    struct Case
    {
        const char* program;
        const char* id;
        float plain;
        const char* text;
    };
    const Case cases[] = {
        {"Cold Pulse Bass", "o1oct", 1.0f, "-1"},         {"Cold Pulse Bass", "cutoff", 350.0f, "350 Hz"},
        {"Cold Pulse Bass", "volume", -5.0f, "-5.0 dB"},  {"Cold Pulse Bass", "dmix", 0.0f, "0 %"},
        {"Cold Pulse Bass", "rtype", 2.0f, "HALL"},       {"Frozen Cathedral", "rtype", 3.0f, "SHIMMER"},
        {"Frozen Cathedral", "rdecay", 10.0f, "10.00 s"}, {"Frozen Cathedral", "cutoff", 1200.0f, "1.20 kHz"},
        {"Frozen Cathedral", "o1oct", 2.0f, "0"},         {"Frozen Cathedral", "vmode", 0.0f, "POLY"},
        {"Init", "cutoff", 2500.0f, "2.50 kHz"},          {"Init", "rdecay", 3.0f, "3.00 s"},
    };

    juce::String loaded;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.program) + ": " + c.id);
        if (loaded != c.program)
        {
            loaded = c.program;
            const int index = velk::host::findProgram (*plugin, c.program);
            ASSERT_GE (index, 0);
            plugin->setCurrentProgram (index);
            velk::host::settle (*plugin);
            EXPECT_EQ (plugin->getCurrentProgram(), index);
            if (const auto document = savedDocument (*plugin))
            {
                EXPECT_EQ (document->getIntAttribute ("program", -1), bankIndex (c.program));
            }
        }
        expectShows (c.id, c.plain, c.text);
    }
}

// The hosted plug-in renders the same samples as the processor driven directly
// with the same program, blocks and notes.
TEST_P (HostTest, RendersANoteAsTheProcessorItselfDoes)
{
    const juce::String program ("Cold Pulse Bass");
    const int index = velk::host::findProgram (*plugin, program);
    ASSERT_GE (index, 0);
    plugin->setCurrentProgram (index);
    const auto hosted = velk::host::renderPlan (*plugin);

    juce::String error;
    const auto direct = velk::host::renderDirectly (program, error);
    ASSERT_FALSE (direct.empty()) << error;
    ASSERT_EQ (hosted.size(), direct.size());

    EXPECT_TRUE (velk::test::allFinite (hosted));
    // While the key is held the bass plays well above silence.
    const size_t heldFrom = 2 * (size_t) (velk::host::kBlockSize * 2);
    const size_t heldTo = 2 * (size_t) (velk::host::kBlockSize * velk::host::kNoteOffBlock);
    EXPECT_GT (velk::test::rmsDb (hosted, heldFrom, heldTo), -40.0f);

    size_t worst = 0;
    for (size_t i = 0; i < hosted.size(); ++i)
        if (std::abs (hosted[i] - direct[i]) > std::abs (hosted[worst] - direct[worst]))
            worst = i;
    EXPECT_NEAR (hosted[worst], direct[worst], 1.0e-5f) << "largest difference at sample " << worst / 2;

    if (std::abs (hosted[worst] - direct[worst]) > 1.0e-5f)
    {
        const auto dir = juce::File (VELK_ARTEFACT_DIR);
        dir.createDirectory();
        const auto name = velk::host::formatName (format());
        const auto hostedLeft = channelOf (hosted, 0), hostedRight = channelOf (hosted, 1);
        const auto directLeft = channelOf (direct, 0), directRight = channelOf (direct, 1);
        velk::test::writeWav (dir.getChildFile ("host-" + name + "-hosted.wav").getFullPathName().toStdString(),
                              hostedLeft, &hostedRight, (float) velk::host::kSampleRate);
        velk::test::writeWav (dir.getChildFile ("host-" + name + "-direct.wav").getFullPathName().toStdString(),
                              directLeft, &directRight, (float) velk::host::kSampleRate);
    }
}

// A host saves the state of an edited instance and gives it to a fresh one, as
// when a project is reopened: every parameter and the program come back.
TEST_P (HostTest, HostStateRestoresEveryParameterAndTheProgramInAFreshInstance)
{
    const juce::int64 seed = 20240611;
    SCOPED_TRACE ("seed " + juce::String (seed));
    juce::Random random (seed);

    const int program = velk::host::findProgram (*plugin, "Frozen Cathedral");
    ASSERT_GE (program, 0);
    plugin->setCurrentProgram (program);
    velk::host::settle (*plugin);
    // Edits after loading the program leave the program as it is.
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& info = velk::paramTable()[i];
        auto* p = param (info.id);
        if (p == nullptr)
            continue;
        float value = random.nextFloat();
        if (const int steps = wholeSteps (info))
            value = (float) juce::roundToInt (value * (float) steps) / (float) steps;
        p->setValue (value);
    }
    velk::host::settle (*plugin);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto before = velk::host::pluginDocument (format(), saved);
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (before->getIntAttribute ("program", -1), bankIndex ("Frozen Cathedral"));

    juce::String error;
    auto fresh = velk::host::loadPlugin (format(), error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->prepareToPlay (velk::host::kSampleRate, velk::host::kBlockSize);
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    velk::host::settle (*fresh);

    const auto after = savedDocument (*fresh);
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->getIntAttribute ("program", -1), bankIndex ("Frozen Cathedral"));
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& info = velk::paramTable()[i];
        SCOPED_TRACE (info.id);
        EXPECT_EQ (savedValue (*after, info.id), savedValue (*before, info.id));
        auto* original = param (info.id);
        auto* restored = param (info.id, fresh.get());
        if (original == nullptr || restored == nullptr)
            continue;
        EXPECT_NEAR (restored->getValue(), original->getValue(), 1.0e-5f);
        // The LV2 host prints the plain number it was sent, to the last digit.
        if (format() == Format::vst3)
        {
            EXPECT_EQ (restored->getCurrentValueAsText(), original->getCurrentValueAsText());
        }
    }
    // The LV2 host counts programs on its own side: only the ones it applied itself.
    if (format() == Format::vst3)
    {
        EXPECT_EQ (fresh->getCurrentProgram(), velk::host::findProgram (*fresh, "Frozen Cathedral"));
    }
    fresh->releaseResources();
}

// A host that loads a program itself must then show the program's values, even
// before any audio runs: a VST3 host reads them again when the plug-in asks it
// to, which it must do whichever side changed the program.
TEST_P (HostTest, AProgramChosenByTheHostShowsItsValuesBeforeAnyAudio)
{
    if (format() == Format::lv2)
        GTEST_SKIP() << "an LV2 plug-in reports its values only while it processes";
    const int index = velk::host::findProgram (*plugin, "Frozen Cathedral");
    ASSERT_GE (index, 0);
    plugin->setCurrentProgram (index);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    expectShows ("rtype", 3.0f, "SHIMMER");
    expectShows ("cutoff", 1200.0f, "1.20 kHz");
    expectShows ("aa", 1.5f, "1.50 s");
    expectShows ("o1shape", 0.5f, "50 %");
}

// Reopening a project in a host that first re-applies the program it remembers
// and then restores the project's state (the order Ardour uses for VST3): the
// edits made after choosing the program come back, in the plug-in and in what
// the host shows, and the plug-in plays them.
TEST_P (HostTest, AProjectReopensWithItsEditsWhenTheHostReappliesItsProgramFirst)
{
    const int program = velk::host::findProgram (*plugin, "Cold Strings");
    ASSERT_GE (program, 0);
    plugin->setCurrentProgram (program);
    velk::host::settle (*plugin);
    // Entered as a host's text field or menu enters them.
    struct Edit
    {
        const char* id;
        const char* text;
        float plain;
    };
    const Edit edits[] = {
        {"cutoff", "800", 800.0f}, {"rmix", "0.8", 0.8f}, {"ens", "0", 0.0f}, {"o1wave", "PULSE", 1.0f}};
    for (const auto& e : edits)
        if (auto* p = param (e.id))
            p->setValueNotifyingHost (p->getValueForText (e.text));
    velk::host::settle (*plugin);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    juce::String error;
    auto reopened = velk::host::loadPlugin (format(), error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->prepareToPlay (velk::host::kSampleRate, velk::host::kBlockSize);
    reopened->setCurrentProgram (velk::host::findProgram (*reopened, "Cold Strings"));
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    for (int i = 0; i < 3; ++i)
        velk::host::settle (*reopened);

    const auto document = savedDocument (*reopened);
    ASSERT_NE (document, nullptr);
    for (const auto& e : edits)
    {
        SCOPED_TRACE (e.id);
        EXPECT_NEAR (savedValue (*document, e.id), e.plain, 1.0e-3f * juce::jmax (1.0f, e.plain)) << "in the plug-in";
        auto* original = param (e.id);
        auto* shown = param (e.id, reopened.get());
        if (original != nullptr && shown != nullptr)
        {
            EXPECT_NEAR (shown->getValue(), original->getValue(), 1.0e-5f) << "in the host";
        }
    }
    reopened->releaseResources();
}

// A state whose program index lies outside the bank: the host is shown a program
// of the bank (VST3 hosts read the index as a fraction and must get one in 0..1),
// the parameters stay as the state sets them, and no program is loaded over them.
TEST_P (HostTest, AProgramOutsideTheBankInAStateShowsAProgramOfTheBank)
{
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto document = velk::host::pluginDocument (format(), saved);
    ASSERT_NE (document, nullptr);

    juce::String error;
    auto fresh = velk::host::loadPlugin (format(), error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->prepareToPlay (velk::host::kSampleRate, velk::host::kBlockSize);
    for (const int stored : {99, -5})
    {
        SCOPED_TRACE (stored);
        // The plug-in's own document with another program and cutoff, through the processor's reader.
        auto edited = std::make_unique<juce::XmlElement> (*document);
        edited->setAttribute ("program", stored);
        for (auto* child : edited->getChildIterator())
            if (child->getStringAttribute ("id") == "cutoff")
                child->setAttribute ("value", 777.0);
        const auto state = velk::host::withPluginDocument (format(), saved, *edited);
        ASSERT_GT (state.getSize(), 0u);
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        velk::host::settle (*fresh);
        if (format() == Format::vst3)
        {
            EXPECT_GE (fresh->getCurrentProgram(), 0);
            EXPECT_LT (fresh->getCurrentProgram(), 29);
        }
        const auto after = savedDocument (*fresh);
        ASSERT_NE (after, nullptr);
        EXPECT_NEAR (savedValue (*after, "cutoff"), 777.0f, 0.01f) << "no program was loaded over the state";
    }
    fresh->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTest, testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& test) { return velk::host::formatName (test.param); });

} // namespace
