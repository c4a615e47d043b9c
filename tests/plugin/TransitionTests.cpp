// Transitions a listener hears as clicks or zipper noise, rendered end to end by
// the renderer through the real processor: automation applied at block starts as
// hosts apply it, program changes and switches with notes held. Clicks and
// zipper noise show as energy far above the notes' own spectrum.

#include "engine/Params.h"
#include "engine/Presets.h"
#include "render/Render.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

// A MIDI file that holds notes from the start for a while.
struct HeldNotes
{
    juce::TemporaryFile file{".mid"};

    HeldNotes (std::initializer_list<int> notes, double seconds)
    {
        juce::MidiMessageSequence track;
        for (int note : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0.0);
            track.addEvent (juce::MidiMessage::noteOff (1, note), seconds * 960.0); // 960 ticks a second at 120 BPM
        }
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        juce::FileOutputStream out (file.getFile());
        midi.writeTo (out);
    }
};

struct Stereo
{
    std::vector<float> left, right;
};

// Renders the notes with the options (rate 48 kHz, 32-bit float, no tail), and
// reads the result back.
Stereo render (const HeldNotes& notes, velk::render::Options options)
{
    const juce::TemporaryFile output (".wav");
    options.input = notes.file.getFile();
    options.output = output.getFile();
    options.rate = kRate;
    options.bits = "32f";
    options.tailSeconds = 0.0;
    const auto result = velk::render::renderFile (options);
    EXPECT_TRUE (result.error.isEmpty()) << result.error;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (output.getFile().createInputStream().release(), true));
    Stereo out;
    if (reader == nullptr)
        return out;
    juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    out.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    out.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    return out;
}

size_t at (double seconds) { return (size_t) std::llround (seconds * kRate); }

// A click at `when`, in dB over the sound around it (see velk::test::clickDb).
float clickDb (const Stereo& s, double when) { return velk::test::clickDb (s.left, (float) kRate, when); }

velk::render::Options settings (std::vector<std::pair<juce::String, juce::String>> values, int block)
{
    velk::render::Options o;
    o.sets = std::move (values);
    o.block = block;
    return o;
}

// One sine at A2, nothing after it but the master: anything above a few kHz is an artefact.
const std::vector<std::pair<juce::String, juce::String>> kLowSine = {
    {"o1wave", "SINE"}, {"o2level", "0"}, {"ens", "0"}, {"rmix", "0"}, {"ftype", "LP12"}, {"cutoff", "20000"},
    {"fenv", "0"},      {"aa", "0.001"},  {"as", "1"},  {"avel", "0"}, {"volume", "-6"},
};
} // namespace

// Automation moves smoothly at any block size a host uses: a slow move of the
// master volume or of an oscillator's shape on a held low sine leaves nothing
// above 3 kHz, where stepping once per block buzzed at the block rate.
TEST (Transitions, AutomationMovesWithoutSteps)
{
    struct Row
    {
        const char* id;
        const char* from;
        const char* to;
        std::vector<std::pair<juce::String, juce::String>> extra;
    };
    const Row rows[] = {
        {"volume", "-6", "-30", {}}, {"o1shape", "0", "0.1", {}}, // the sine starts to fold
    };
    const HeldNotes notes ({45}, 0.6);
    for (const auto& row : rows)
    {
        float stepped = 0.0f;
        for (const int block : {64, 512, 2048})
            for (const bool smooth : {true, false})
            {
                SCOPED_TRACE (testing::Message() << row.id << ", block " << block << (smooth ? "" : ", mends off"));
                auto o = settings (kLowSine, block);
                for (const auto& e : row.extra)
                    o.sets.push_back (e);
                o.automations.push_back ({row.id, {{0.1, row.from}, {0.3, row.to}}});
                o.smoothTransitions = smooth;
                const auto s = render (notes, o);
                const float hf =
                    velk::test::rmsDb (velk::test::highPass (s.left, (float) kRate, 3000.0f), at (0.1), at (0.35));
                if (smooth)
                    EXPECT_LT (hf, -90.0f) << "dBFS above 3 kHz while the value moves";
                else if (block == 2048)
                    stepped = hf;
            }
        EXPECT_GT (stepped, -80.0f) << row.id << ": stepped once per block, the move buzzes (this check has teeth)";
    }
}

// A jump of the volume between two blocks arrives as a ramp across the block.
TEST (Transitions, AVolumeJumpHasNoStep)
{
    const HeldNotes notes ({45}, 0.6);
    for (const int block : {64, 512, 2048})
        for (const bool smooth : {true, false})
        {
            SCOPED_TRACE (testing::Message() << "block " << block << (smooth ? "" : ", mends off"));
            auto o = settings (kLowSine, block);
            const double when = (double) (at (0.2) / (size_t) block * (size_t) block) / kRate; // a block start
            o.automations.push_back ({"volume", {{0.0, "-6"}, {when - 1.0e-6, "-6"}, {when, "6"}}});
            o.smoothTransitions = smooth;
            const float click = clickDb (render (notes, o), when);
            if (smooth)
                EXPECT_LT (click, 3.0f);
            else
                EXPECT_GT (click, 6.0f) << "a step clicks (this check has teeth)";
        }
}

// Stepping through every factory program with a C major chord held: no change
// clicks, where switching the settings at once did.
TEST (Transitions, ProgramChangesWithNotesHeldDoNotClick)
{
    const int count = (int) velk::presets().size();
    const double each = 0.3;
    const HeldNotes notes ({60, 64, 67}, each * count + 0.2);
    float worstOff = -200.0f;
    for (const int block : {64, 512, 2048})
        for (const bool smooth : {true, false})
        {
            SCOPED_TRACE (testing::Message() << "block " << block << (smooth ? "" : ", mends off"));
            velk::render::Options o;
            o.block = block;
            o.smoothTransitions = smooth;
            for (int p = 1; p < count; ++p)
                o.programChanges.push_back ({each * p, juce::String (p)});
            const auto s = render (notes, o);
            float worst = -200.0f;
            for (int p = 1; p < count; ++p)
            {
                // The change lands at the start of the block that holds its time.
                const double when = (double) (at (each * p) / (size_t) block * (size_t) block) / kRate;
                const float click = clickDb (s, when);
                worst = std::max (worst, click);
                if (smooth)
                {
                    EXPECT_LT (click, 3.0f)
                        << velk::presets()[(size_t) p - 1].name << " to " << velk::presets()[(size_t) p].name;
                }
            }
            if (! smooth)
                worstOff = std::max (worstOff, worst);
        }
    EXPECT_GT (worstOff, 6.0f) << "switching the settings at once clicks (this check has teeth)";
}

// Single switches with a soft chord held (two sines a fifth apart, the filter
// open) crossfade instead of jumping; with the mends off the same switches click
// where they break the waveform.
TEST (Transitions, SwitchesWithNotesHeldDoNotClick)
{
    struct Row
    {
        const char* what;
        const char* id;
        const char* from;
        const char* to;
        bool clicksWhenStepped;
        std::vector<std::pair<juce::String, juce::String>> extra;
    };
    const Row rows[] = {
        {"filter type", "ftype", "LP24", "HP", true, {{"cutoff", "300"}}},
        {"unison 1 to 4", "unison", "1", "4", true, {}},
        {"reverb type", "rtype", "HALL", "SPRING", true, {{"rmix", "0.4"}}},
        {"grit on", "crush", "0", "0.5", false, {}},
        {"sync on", "sync", "OFF", "ON", false, {}},
        {"wave", "o1wave", "SINE", "TRI", true, {}},
        {"octave", "o2oct", "0", "+1", false, {}},
        {"echo mode", "dmode", "CLEAN", "TAPE", true, {{"dmix", "0.4"}}},
    };
    const HeldNotes notes ({48, 55, 60}, 1.0);
    for (const auto& row : rows)
    {
        float worstOff = -200.0f;
        for (const int block : {64, 512, 2048})
            for (const bool smooth : {true, false})
            {
                SCOPED_TRACE (testing::Message() << row.what << ", block " << block << (smooth ? "" : ", mends off"));
                auto o = settings (kLowSine, block);
                o.sets.push_back ({"o2wave", "SINE"});
                o.sets.push_back ({"o2level", "0.5"});
                o.sets.push_back ({"o2semi", "7"});
                for (const auto& e : row.extra)
                    o.sets.push_back (e);
                const double when = (double) (at (0.5) / (size_t) block * (size_t) block) / kRate;
                o.automations.push_back ({row.id, {{0.0, row.from}, {when - 1.0e-6, row.from}, {when, row.to}}});
                o.smoothTransitions = smooth;
                const float click = clickDb (render (notes, o), when);
                if (smooth)
                {
                    EXPECT_LT (click, 3.0f);
                }
                else
                {
                    worstOff = std::max (worstOff, click);
                }
            }
        if (row.clicksWhenStepped)
        {
            EXPECT_GT (worstOff, 6.0f) << row.what << ": without the mends the switch clicks (this check has teeth)";
        }
    }
}

// Every continuous parameter ramped over 0.3 s on a held low sine: taken at the
// start of 2048-sample blocks it leaves no more above 4 kHz than when taken every
// 32 samples, or stays under -90 dBFS there.
TEST (Transitions, EveryContinuousParameterMovesWithoutSteps)
{
    const HeldNotes notes ({45}, 0.7);
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& p = velk::paramTable()[i];
        if (p.choices != nullptr)
            continue;
        auto highAt = [&] (int block)
        {
            auto o = settings (kLowSine, block);
            o.sets.push_back ({"lrate", "5"});
            const float lo = p.minValue + 0.2f * (p.maxValue - p.minValue);
            const float hi = p.minValue + 0.8f * (p.maxValue - p.minValue);
            o.automations.push_back ({p.id, {{0.1, juce::String (lo)}, {0.4, juce::String (hi)}}});
            const auto s = render (notes, o);
            return velk::test::rmsDb (velk::test::highPass (s.left, (float) kRate, 4000.0f), at (0.1), at (0.45));
        };
        const float coarse = highAt (2048), fine = highAt (32);
        if (coarse > -90.0f)
        {
            EXPECT_LT (coarse - fine, 3.0f)
                << p.id << ": " << coarse << " dBFS at 2048-sample blocks, " << fine << " at 32";
        }
    }
}
