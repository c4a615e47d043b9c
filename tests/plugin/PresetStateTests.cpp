#include "engine/Presets.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Values = std::array<float, velk::kNumParams>;
using velk::test::makeBlob;
using velk::test::makeProcessor;
using velk::test::plainValue;
using velk::test::setPlain;

// The live plain values, in table order.
Values values (VelkProcessor& p)
{
    Values v{};
    for (int i = 0; i < velk::kNumParams; ++i)
        v[(size_t) i] = p.apvts.getRawParameterValue (velk::paramTable()[i].id)->load();
    return v;
}

juce::MemoryBlock save (VelkProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

void restore (VelkProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// Renders a short phrase (a chord, held, released, and a tail) at 48 kHz.
std::vector<float> renderPhrase (VelkProcessor& p, int seconds = 2)
{
    p.prepareToPlay (48000.0, 512);
    const int total = 48000 * seconds;
    std::vector<float> out;
    for (int start = 0; start < total; start += 512)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            for (int note : {48, 60, 64, 67})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 17);
        if (start == 48000)
            for (int note : {48, 60, 64, 67})
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        juce::AudioBuffer<float> buffer (2, 512);
        p.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}
} // namespace

// ---------------------------------------------------------------- programs

TEST (Programs, NamesAndCount)
{
    auto p = makeProcessor();
    const auto& bank = velk::presets();
    ASSERT_EQ (p->getNumPrograms(), 29);
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ (p->getProgramName (i), juce::String (bank[(size_t) i].name)) << i;
    EXPECT_EQ (p->getProgramName (0), "Init");
    EXPECT_EQ (p->getProgramName (28), "Siren Tears");
    for (int outside : {29, -1, INT_MAX, INT_MIN})
        EXPECT_EQ (p->getProgramName (outside), juce::String()) << outside;

    p->changeProgramName (3, "Renamed");
    EXPECT_EQ (p->getProgramName (3), "Drone Bass");
}

TEST (Programs, EveryPresetSetsItsValuesAndDefaultsElsewhere)
{
    const auto& bank = velk::presets();
    const velk::ParamInfo* table = velk::paramTable();
    auto p = makeProcessor();

    auto check = [&] (const velk::Preset& preset, const char* when)
    {
        const Values v = values (*p);
        for (int i = 0; i < velk::kNumParams; ++i)
        {
            float expected = table[i].defaultValue;
            for (const auto& entry : preset.values)
                if (std::strcmp (entry.id, table[i].id) == 0)
                    expected = entry.value;
            // the skewed ranges pass through the normalised form, which costs a little float precision
            const float tolerance = 1.0e-5f * (table[i].maxValue - table[i].minValue);
            EXPECT_NEAR (v[(size_t) i], expected, tolerance) << table[i].id << " " << when;
        }
    };

    for (int index = 0; index < 29; ++index)
    {
        const velk::Preset& preset = bank[(size_t) index];
        SCOPED_TRACE (preset.name);

        // Start from another preset with edits on top, so every value the preset
        // does not name has to return to its default.
        p->setCurrentProgram ((index + 13) % 29);
        setPlain (*p, "cutoff", 12345.0f);
        setPlain (*p, "o2semi", -9.0f);
        setPlain (*p, "dmix", 0.9f);
        p->setCurrentProgram (index);
        EXPECT_EQ (p->getCurrentProgram(), index);
        check (preset, "after another preset");

        // Loading the current preset again throws away edits made since.
        setPlain (*p, "cutoff", 50.0f);
        setPlain (*p, "rmix", 1.0f);
        p->setCurrentProgram (index);
        check (preset, "after reloading");
    }

    // the choice parameters read as the entries the presets mean
    p->setCurrentProgram (1);
    EXPECT_EQ (p->apvts.getParameter ("o1oct")->getCurrentValueAsText(), "-1");
    EXPECT_EQ (plainValue (*p, "dmix"), 0.0f);
    p->setCurrentProgram (14);
    EXPECT_EQ (p->apvts.getParameter ("rtype")->getCurrentValueAsText(), "SHIMMER");
}

TEST (Programs, IndicesOutsideTheBankChangeNothing)
{
    auto p = makeProcessor();
    p->setCurrentProgram (5);
    setPlain (*p, "reso", 0.77f);
    const Values before = values (*p);

    for (int outside : {29, 30, -1, INT_MAX, INT_MIN})
    {
        p->setCurrentProgram (outside);
        EXPECT_EQ (p->getCurrentProgram(), 5) << outside;
        EXPECT_EQ (values (*p), before) << outside;
    }
}

TEST (Programs, EveryLoadNotifiesTheHostOfAllParameters)
{
    struct Counter : juce::AudioProcessorListener
    {
        std::array<int, velk::kNumParams> calls{};
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            if (index >= 0 && index < velk::kNumParams)
                ++calls[(size_t) index];
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // On a fresh processor "Init" changes no value, yet hosts and controls still hear of each parameter.
    auto p = makeProcessor();
    Counter counter;
    p->addListener (&counter);
    p->setCurrentProgram (0);
    p->removeListener (&counter);
    for (int i = 0; i < velk::kNumParams; ++i)
        EXPECT_EQ (counter.calls[(size_t) i], 1) << velk::paramTable()[i].id;
}

TEST (Programs, LoadingAPresetDoesNotStopASoundingNote)
{
    auto p = makeProcessor();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);

    std::vector<float> left;
    auto renderBlocks = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            p->processBlock (buffer, midi);
            midi.clear();
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
    };

    renderBlocks (20); // about 0.2 s of the held note on Init
    ASSERT_EQ (p->getEngine().numActiveVoices(), 1);
    const float heldDb = velk::test::rmsDb (left, left.size() - 4096);

    p->setCurrentProgram (23); // "Synth Brass 84": sustains at 0.85
    renderBlocks (30);
    EXPECT_EQ (p->getEngine().numActiveVoices(), 1);
    const float afterDb = velk::test::rmsDb (left, left.size() - 4096);
    EXPECT_GT (afterDb, heldDb - 20.0f) << "held " << heldDb << " dB, after loading " << afterDb << " dB";
    EXPECT_GT (afterDb, -50.0f);
    EXPECT_TRUE (velk::test::allFinite (left));
}

// ---------------------------------------------------------------- state

TEST (State, BlobLayout)
{
    auto p = makeProcessor();
    p->setCurrentProgram (7);
    const juce::MemoryBlock blob = save (*p);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    const size_t size = blob.getSize();
    ASSERT_GT (size, 9u);

    // magic "VC2!", then the text length (total size - 9) little-endian, then the text and one zero byte
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const std::uint32_t length = (std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8) |
                                 ((std::uint32_t) bytes[6] << 16) | ((std::uint32_t) bytes[7] << 24);
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes) + 8, length);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "the document is written on one line";
    EXPECT_EQ (text.rfind (kDeclaration + "<AshenVelk ", 0), 0u) << text.substr (0, 80);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "AshenVelk");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("program"), "7");

    // one child per parameter, in byte order of the ids on a processor that never loaded a state
    ASSERT_EQ (xml->getNumChildElements(), velk::kNumParams);
    juce::String previous;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        const juce::String id = child->getStringAttribute ("id");
        EXPECT_LT (std::strcmp (previous.toRawUTF8(), id.toRawUTF8()), 0) << id;
        previous = id;
        ASSERT_TRUE (child->hasAttribute ("value")) << id;
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), plainValue (*p, id.toRawUTF8())) << id;
    }
}

TEST (State, RoundTripIsExact)
{
    for (int preset = 0; preset < 29; ++preset)
    {
        SCOPED_TRACE (velk::presets()[(size_t) preset].name);
        // A preset with edits on top: the saved index names the preset, the values are the edited ones.
        auto a = makeProcessor();
        a->setCurrentProgram (preset);
        setPlain (*a, "cutoff", 1234.567f);
        setPlain (*a, "o2semi", 5.0f);
        setPlain (*a, "unison", 2.0f);
        setPlain (*a, "fenv", -0.77f);
        setPlain (*a, "volume", -13.3f);
        const juce::MemoryBlock blob = save (*a);

        auto b = makeProcessor();
        restore (*b, blob);
        EXPECT_EQ (b->getCurrentProgram(), preset);
        EXPECT_EQ (values (*b), values (*a));
        EXPECT_EQ (save (*b), blob) << "saving the restored state gives the same bytes";

        // Restoring over another sound gives the same result.
        auto c = makeProcessor();
        c->setCurrentProgram ((preset + 5) % 29);
        restore (*c, blob);
        EXPECT_EQ (c->getCurrentProgram(), preset);
        EXPECT_EQ (values (*c), values (*a));
    }

    // After a partial restore the kept values are part of the next save too.
    auto d = makeProcessor();
    d->setCurrentProgram (1);
    const auto partial =
        makeBlob (kDeclaration + R"(<AshenVelk program="1"><PARAM id="cutoff" value="777"/></AshenVelk>)");
    d->setStateInformation (partial.data(), (int) partial.size());
    auto e = makeProcessor();
    restore (*e, save (*d));
    EXPECT_EQ (values (*e), values (*d));
    EXPECT_EQ (plainValue (*e, "o1oct"), 1.0f);
    EXPECT_NEAR (plainValue (*e, "cutoff"), 777.0f, 0.01f);
}

TEST (State, ForeignBlobs)
{
    // The processor starts at "Cold Pulse Bass" (program 1, cutoff 350). A document that is
    // accepted sets the program and cutoff it names; every other parameter keeps its value.
    const std::string doc = kDeclaration + R"(<AshenVelk program="7"><PARAM id="cutoff" value="777"/></AshenVelk>)";
    const std::vector<char> full = makeBlob (doc);
    auto withCutoff = [] (const std::string& root, const std::string& attributes, const std::string& cutoff)
    { return kDeclaration + "<" + root + attributes + "><PARAM id=\"cutoff\"" + cutoff + "/></" + root + ">"; };
    const std::vector<char> headerOnly (full.begin(), full.begin() + 8);
    const std::string multiByte = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9"; // UTF-8 text of 2, 3 and 4 bytes

    struct Row
    {
        const char* what;
        std::vector<char> blob;
        int program;  // expected afterwards; 1 means refused
        float cutoff; // expected afterwards when accepted
    };
    const Row rows[] = {
        {"empty", {}, 1, 350},
        {"8 bytes", headerOnly, 1, 350},
        {"header and a zero byte, length 1", makeBlob ("", 1), 1, 350},
        {"wrong magic", makeBlob (doc, -1, 0x21324357), 1, 350},
        {"length 0", makeBlob (doc, 0), 1, 350},
        {"length -1", makeBlob (doc, 0xffffffff), 1, 350},
        {"length -2^31", makeBlob (doc, 0x80000000), 1, 350},
        {"length larger than the data", makeBlob (doc, 100000), 7, 777},
        {"length cuts the document", makeBlob (doc, (std::int64_t) doc.size() - 20), 1, 350},
        {"cut inside a multi-byte character",
         makeBlob (kDeclaration + "<AshenVelk program=\"7\" name=\"" + multiByte.substr (0, 7), -1,
                   velk::test::kBlobMagic, false),
         1, 350},
        {"multi-byte text in an unknown attribute",
         makeBlob (withCutoff ("AshenVelk", " name=\"" + multiByte + "\"", " value=\"777\"")), 0, 777},
        {"not XML", makeBlob ("Ashen Velk state, not XML at all"), 1, 350},
        {"wrong root tag", makeBlob (withCutoff ("OtherSynth", " program=\"7\"", " value=\"777\"")), 1, 350},
        {"root tag with a suffix", makeBlob (withCutoff ("AshenVelk2", " program=\"7\"", " value=\"777\"")), 1, 350},
        {"root tag in lower case", makeBlob (withCutoff ("ashenvelk", " program=\"7\"", " value=\"777\"")), 7, 777},
        {"root tag in upper case", makeBlob (withCutoff ("ASHENVELK", " program=\"7\"", " value=\"777\"")), 7, 777},
        {"no program", makeBlob (withCutoff ("AshenVelk", "", " value=\"777\"")), 0, 777},
        {"program 99", makeBlob (withCutoff ("AshenVelk", " program=\"99\"", " value=\"777\"")), 99, 777},
        {"cutoff without value", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", "")), 7, 2500},
        {"cutoff above its range", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"99999\"")), 7, 20000},
        {"cutoff below its range", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"-5\"")), 7, 20},
        {"cutoff nan", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"nan\"")), 7, 2500},
        {"cutoff inf", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"inf\"")), 7, 2500},
        {"cutoff -inf", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"-inf\"")), 7, 2500},
        // text that is no number reads as 0, like any value it is clamped into the range
        {"cutoff text", makeBlob (withCutoff ("AshenVelk", " program=\"7\"", " value=\"loud\"")), 7, 20},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto p = makeProcessor();
        p->setCurrentProgram (1);
        const Values before = values (*p);

        p->setStateInformation (row.blob.empty() ? nullptr : row.blob.data(), (int) row.blob.size());
        EXPECT_EQ (p->currentProgram.load(), row.program);
        Values after = values (*p);
        EXPECT_TRUE (velk::test::allFinite (std::vector<float> (after.begin(), after.end())));
        if (row.program != 1)
        {
            // a restored value passes the parameter's normalised form, with float rounding
            EXPECT_NEAR (after[(size_t) velk::pid::cutoff], row.cutoff, 2.0e-5f * 19980.0f);
            after[(size_t) velk::pid::cutoff] = before[(size_t) velk::pid::cutoff];
        }
        EXPECT_EQ (after, before);
    }

    // "program" outside the bank is kept as it is for the next save and names no
    // preset, while hosts see the nearest program of the bank.
    for (const auto& [stored, seen] : {std::pair{99, 28}, {-5, 0}, {2147483647, 28}})
    {
        auto p = makeProcessor();
        const auto text = " program=\"" + std::to_string (stored) + "\"";
        const auto blob = makeBlob (withCutoff ("AshenVelk", text.c_str(), " value=\"777\""));
        p->setStateInformation (blob.data(), (int) blob.size());
        EXPECT_EQ (p->currentProgram.load(), stored);
        EXPECT_EQ (p->getProgramName (p->currentProgram.load()), juce::String());
        EXPECT_EQ (p->getCurrentProgram(), seen);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        const std::string bytes (static_cast<const char*> (saved.getData()), saved.getSize());
        EXPECT_NE (bytes.find (text), std::string::npos) << "the next save keeps it";
    }
}

TEST (State, ASavedBlobHoldsTheLiveValues)
{
    // Cases where the restored document and the parameters part ways: a value clamped
    // to where the parameter already was, and a non-finite value that restored the
    // default the parameter already had. The next save writes what the parameters hold.
    auto p = makeProcessor();
    setPlain (*p, "cutoff", 20000.0f);
    const auto blob = makeBlob (kDeclaration + R"(<AshenVelk program="2"><PARAM id="cutoff" value="99999"/>)" +
                                R"(<PARAM id="o1level" value="nan"/></AshenVelk>)");
    p->setStateInformation (blob.data(), (int) blob.size());

    const juce::MemoryBlock saved = save (*p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const char* id = velk::paramTable()[i].id;
        const auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        ASSERT_TRUE (child->hasAttribute ("value")) << id;
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), plainValue (*p, id)) << id;
    }
    EXPECT_EQ (plainValue (*p, "cutoff"), 20000.0f);
    EXPECT_EQ (plainValue (*p, "o1level"), 0.8f);
}

TEST (State, UnknownContentIsKeptAndWrittenOutAgain)
{
    auto p = makeProcessor();
    const Values before = values (*p);
    const auto blob = makeBlob (kDeclaration + R"(<AshenVelk program="3" origin="elsewhere">)" +
                                R"(<PARAM id="warmth" value="0.5"/><NOTE text="keep me"/></AshenVelk>)");
    p->setStateInformation (blob.data(), (int) blob.size());
    EXPECT_EQ (p->getCurrentProgram(), 3);
    EXPECT_EQ (values (*p), before);

    const juce::MemoryBlock saved = save (*p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("origin"), "elsewhere");
    EXPECT_EQ (xml->getIntAttribute ("program"), 3);
    const auto* warmth = xml->getChildByAttribute ("id", "warmth");
    ASSERT_NE (warmth, nullptr);
    EXPECT_EQ (warmth->getStringAttribute ("value"), "0.5");
    ASSERT_NE (xml->getChildByName ("NOTE"), nullptr);
    EXPECT_EQ (xml->getChildByName ("NOTE")->getStringAttribute ("text"), "keep me");
    // and every real parameter has its child with its value
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto* child = xml->getChildByAttribute ("id", velk::paramTable()[i].id);
        ASSERT_NE (child, nullptr) << velk::paramTable()[i].id;
        EXPECT_EQ ((float) child->getDoubleAttribute ("value", -1.0e9), before[(size_t) i]) << velk::paramTable()[i].id;
    }
}

TEST (State, SavedFileGivesTheSameSound)
{
    // What the standalone application does with "Save current state..." and, after a
    // restart, "Load a saved state...": the raw blob goes to a file and comes back.
    const juce::File file = juce::File::createTempFile (".velkstate");
    auto a = makeProcessor();
    a->setCurrentProgram (16); // "Night Drive Pad", with echo and ensemble
    setPlain (*a, "cutoff", 1600.0f);
    const juce::MemoryBlock saved = save (*a);
    ASSERT_TRUE (file.replaceWithData (saved.getData(), saved.getSize()));

    auto b = makeProcessor();
    juce::MemoryBlock loaded;
    ASSERT_TRUE (file.loadFileAsData (loaded));
    restore (*b, loaded);
    file.deleteFile();

    const std::vector<float> before = renderPhrase (*a);
    const std::vector<float> after = renderPhrase (*b);
    ASSERT_EQ (before.size(), after.size());
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            ++differing;
    EXPECT_EQ (differing, 0u);
    EXPECT_GT (velk::test::rmsDb (before), -50.0f) << "the phrase must be audible for the comparison to mean anything";

    // and the comparison can tell sounds apart: the preset without the edit differs
    auto c = makeProcessor();
    c->setCurrentProgram (16);
    const std::vector<float> unedited = renderPhrase (*c);
    EXPECT_NE (unedited, before);
}
