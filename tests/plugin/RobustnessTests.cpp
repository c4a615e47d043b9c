// The processor under hostile input: random host sessions (the fuzzer's driver
// with bytes from fixed seeds), every parameter at its range ends, and saved
// states that are cut, mangled or crafted. The same checks run in the fuzzers;
// inputs the fuzzers once broke the code with stay in tests/fuzz/regressions.

#include "plugin/StateReader.h"
#include "tests/fuzz/SessionDriver.h"
#include "tests/fuzz/StateCheck.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using velk::test::makeBlob;
using velk::test::newProcessor;

std::vector<std::uint8_t> randomBytes (unsigned seed, size_t n)
{
    std::mt19937 random (seed);
    std::vector<std::uint8_t> bytes (n);
    for (auto& b : bytes)
        b = (std::uint8_t) (random() & 0xff);
    return bytes;
}

juce::Array<juce::File> regressionInputs (const char* kind)
{
    const juce::File dir = juce::File (VELK_SOURCE_DIR).getChildFile ("tests/fuzz/regressions").getChildFile (kind);
    return dir.findChildFiles (juce::File::findFiles, false);
}
} // namespace

// ---------------------------------------------------------------- sessions

TEST (RandomSessions, OutputStaysFiniteAndBoundedAndNoVoiceIsLeftBehind)
{
    long long samples = 0;
    int events = 0, prepares = 0, moves = 0;
    for (unsigned seed = 1; seed <= 16; ++seed)
    {
        auto p = newProcessor();
        const auto bytes = randomBytes (seed, 3000);
        const auto result = velk::fuzz::playSession (*p, bytes.data(), bytes.size());
        EXPECT_EQ (result.fault, "") << "seed " << seed;
        samples += result.samples;
        events += result.events;
        prepares += result.prepares;
        moves += result.parameterMoves;
    }
    // the sessions did play something worth checking
    EXPECT_GT (samples, 1000000);
    EXPECT_GT (events, 2000);
    EXPECT_GT (prepares, 40);
    EXPECT_GT (moves, 1000);
}

TEST (RandomSessions, InputsThatOnceFailedStayFixed)
{
    for (const auto& file : regressionInputs ("session"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto p = newProcessor();
        const auto result =
            velk::fuzz::playSession (*p, static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        EXPECT_EQ (result.fault, "") << file.getFileName();
    }
}

TEST (RandomSessions, EveryParameterAtItsRangeEnds)
{
    // All minimum, all maximum, and the two alternating patterns, at each sample rate:
    // a chord with the pedal down, pitch wheel at both ends and full mod wheel.
    struct Case
    {
        const char* what;
        float even, odd; // normalised value of even and odd parameter indices
    };
    const Case cases[] = {{"all minimum", 0.0f, 0.0f},
                          {"all maximum", 1.0f, 1.0f},
                          {"alternating", 0.0f, 1.0f},
                          {"alternating the other way", 1.0f, 0.0f}};
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (const Case& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string ((int) rate) + " Hz");
            auto p = newProcessor();
            const auto& params = p->getParameters();
            for (int i = 0; i < params.size(); ++i)
                params[i]->setValueNotifyingHost (i % 2 == 0 ? c.even : c.odd);
            p->prepareToPlay (rate, 512);

            std::vector<float> out;
            for (int block = 0; block < (int) (rate / 512.0 * 1.5); ++block)
            {
                juce::MidiBuffer midi;
                if (block == 0)
                {
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
                    for (int note : {0, 24, 48, 60, 67, 96, 127})
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 3);
                }
                if (block == 20)
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0x3fff), 100);
                if (block == 40)
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 100);
                juce::AudioBuffer<float> buffer (2, 512);
                p->processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
                out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 512);
            }
            EXPECT_TRUE (velk::test::allFinite (out));
            EXPECT_LE (velk::test::peak (out), std::nextafter (1.0f, 2.0f));
        }
}

TEST (RandomSessions, ANaNFromTheHostReachesNeitherTheEngineNorTheSavedState)
{
    // The parameter layer clamps a normalised value into 0..1, but a NaN passes the
    // clamp; the engine must keep a number, and a save must not write the NaN.
    auto p = newProcessor();
    p->prepareToPlay (48000.0, 256);
    for (const char* id : {"cutoff", "vmode", "unison", "dtime", "rtype", "volume"})
        p->apvts.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isnan (p->apvts.getRawParameterValue ("cutoff")->load())) << "the premise of this test";

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    std::vector<float> out;
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        p->processBlock (buffer, midi);
        midi.clear();
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    }
    EXPECT_TRUE (velk::test::allFinite (out));
    EXPECT_GT (velk::test::peak (out), 0.01f) << "the note still sounds";
    for (float v : p->getEngine().params)
        EXPECT_TRUE (std::isfinite (v));

    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    EXPECT_EQ (blob.toString().indexOfIgnoreCase ("nan"), -1) << blob.toString();
    auto q = newProcessor();
    q->setStateInformation (blob.getData(), (int) blob.getSize());
    // the default, passed through the normalised form
    EXPECT_NEAR (q->apvts.getRawParameterValue ("cutoff")->load(), 2500.0f, 2.0e-5f * 19980.0f);
}

// ---------------------------------------------------------------- state

TEST (StateRestore, SeedsKeepEveryPromise)
{
    const auto seeds = velk::fuzz::stateSeeds();
    ASSERT_GT (seeds.size(), 60u);
    for (const auto& [name, blob] : seeds)
    {
        EXPECT_EQ (velk::fuzz::checkStateRestore (blob.data(), blob.size()), "") << name;
        EXPECT_EQ (velk::fuzz::checkStateReading (blob.data(), blob.size(), false), "") << name;
    }

    // The processor's own blobs are accepted: each preset's brings back its index.
    for (const auto& [name, blob] : seeds)
        if (name.rfind ("preset-", 0) == 0)
        {
            auto p = newProcessor();
            p->setCurrentProgram (name == "preset-3" ? 4 : 3);
            p->setStateInformation (blob.data(), (int) blob.size());
            EXPECT_EQ ("preset-" + std::to_string (p->getCurrentProgram()), name);
        }
}

TEST (StateRestore, MangledSeedsKeepEveryPromise)
{
    // Seeded mutations of the seeds, the kind a fuzzer makes first: bytes flipped or
    // replaced, the text cut, the length field patched, markup spliced in.
    const auto seeds = velk::fuzz::stateSeeds();
    const char* const splices[] = {"<",
                                   "/>",
                                   "</AshenVelk>",
                                   "<PARAM id=\"cutoff\" value=\"1\"/>",
                                   "id=\"reso\"",
                                   "&#x110000;",
                                   "&#99999999999;",
                                   "<![CDATA[",
                                   "<!--",
                                   "\xf4\x90\x80",
                                   "program=\"-1\"",
                                   "value=\"1e39\"",
                                   "<NOTE id=\"volume\" value=\"12\"/>",
                                   "\0"};
    std::mt19937 random (20240611u);
    for (int n = 0; n < 600; ++n)
    {
        std::vector<char> blob = seeds[random() % seeds.size()].second;
        const int edits = 1 + (int) (random() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const size_t at = blob.empty() ? 0 : random() % blob.size();
            switch (random() % 5)
            {
                case 0:
                    if (! blob.empty())
                        blob[at] = (char) (random() & 0xff);
                    break;
                case 1:
                    blob.resize (at);
                    break;
                case 2:
                    if (blob.size() >= 8)
                        for (int k = 4; k < 8; ++k)
                            blob[(size_t) k] = (char) (random() & 0xff);
                    break;
                default:
                {
                    const std::string s = splices[random() % std::size (splices)];
                    blob.insert (blob.begin() + (long) at, s.begin(), s.empty() ? s.begin() + 1 : s.end());
                    break;
                }
            }
        }
        EXPECT_EQ (velk::fuzz::checkStateRestore (blob.data(), blob.size()), "") << "mutation " << n;
    }
}

TEST (StateRestore, DocumentsThatWouldExhaustTheParserAreRefused)
{
    // The framework's XML reader recurses once per nesting level: 300000 levels
    // overflow the stack. Entities of a document type declaration expand into
    // elements that a count of the text's nesting cannot see, so such documents are
    // refused whole.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

    std::string deep = decl + "<AshenVelk program=\"5\">";
    for (int i = 0; i < 300000; ++i)
        deep += "<a>";
    const std::string selfReferencing = decl + "<!DOCTYPE AshenVelk [<!ENTITY e \"&e;\">]>" +
                                        "<AshenVelk program=\"5\"><PARAM id=\"cutoff\" value=\"&e;\"/></AshenVelk>";
    std::string hidden = decl + "<!DOCTYPE AshenVelk [<!ENTITY e \"";
    for (int i = 0; i < 100; ++i)
        hidden += "<a>";
    for (int i = 0; i < 100; ++i)
        hidden += "</a>";
    hidden += "\">]><AshenVelk program=\"5\">&e;</AshenVelk>";
    std::string laughs = decl + "<!DOCTYPE AshenVelk [<!ENTITY a0 \"ha\">";
    for (int i = 1; i < 30; ++i)
        laughs += "<!ENTITY a" + std::to_string (i) + " \"&a" + std::to_string (i - 1) + ";&a" +
                  std::to_string (i - 1) + ";\">";
    laughs += "]><AshenVelk program=\"5\"><PARAM id=\"cutoff\" value=\"&a29;\"/></AshenVelk>";
    // The root and levels - 1 nested elements, with markup in quotes and comments that
    // must not be mistaken for the end of an element.
    auto nested = [&decl] (int levels)
    {
        std::string t = decl + "<AshenVelk program=\"5\"><PARAM id=\"cutoff\" value=\"321\"/>";
        for (int i = 1; i < levels; ++i)
            t += "<a x=\"/>\" y='&lt;/a>'><!-- /> </a> -->";
        for (int i = 1; i < levels; ++i)
            t += "</a>";
        return t + "</AshenVelk>";
    };

    const struct
    {
        const char* what;
        std::string text;
        int program; // afterwards; 11 means refused
    } rows[] = {{"300000 levels", deep + "</AshenVelk>", 11},
                {"300000 levels, never closed", deep, 11},
                {"self-referencing entity", selfReferencing, 11},
                {"entity holding 100 nested elements", hidden, 11},
                {"entity doubling 30 times", laughs, 11},
                {"exactly as deep as allowed", nested (velk::fuzz::kMaxStateNesting), 5},
                {"one level deeper", nested (velk::fuzz::kMaxStateNesting + 1), 11}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto b = makeBlob (row.text);
        EXPECT_EQ (velk::fuzz::checkStateRestore (b.data(), b.size()), "");

        auto p = newProcessor();
        p->setCurrentProgram (11);
        p->setStateInformation (b.data(), (int) b.size());
        EXPECT_EQ (p->currentProgram.load(), row.program);
    }
}

TEST (StateRestore, SettingsTextsTheStandaloneMayDecode)
{
    // The framework's Base64 text of a blob is "<byte count>.<characters>"; its
    // decoder allocates the count before it looks at anything else.
    const struct
    {
        const char* text;
        bool decodable;
    } rows[] = {{"", true},
                {"1.A", true},
                {"1042.ABCD", true},
                {"16777216.AB", true},
                {"16777217.AB", false},
                {"2000000000.AAAA", false},
                {"99999999999.AAAA", false},
                {"-1.AAAA", false},
                {"-2147483648.AAAA", false},
                {"0.AAAA", false},
                {" 12.AAAA", false},
                {"+12.AAAA", false},
                {".", false},
                {"12", false},
                {"not Base64 at all!", false}};
    for (const auto& row : rows)
        EXPECT_EQ (velk::plugin::isDecodableStateText (row.text), row.decodable) << row.text;

    // and a real state's text is decodable
    juce::MemoryBlock blob;
    newProcessor()->getStateInformation (blob);
    EXPECT_TRUE (velk::plugin::isDecodableStateText (blob.toBase64Encoding()));
}

TEST (StateRestore, InputsThatOnceFailedStayFixed)
{
    for (const auto& file : regressionInputs ("state"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (velk::fuzz::checkStateRestore (bytes.getData(), bytes.getSize()), "") << file.getFileName();
        EXPECT_EQ (velk::fuzz::checkStateReading (bytes.getData(), bytes.getSize(), false), "") << file.getFileName();
    }
}
