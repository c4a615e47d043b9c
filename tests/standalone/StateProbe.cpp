// A small command-line helper for the standalone application's end-to-end test:
// it reads and writes the application's settings file the way the application
// does, and renders a fixed phrase from a saved state so two states can be
// compared by ear, sample by sample.
//
//   state_probe inject  SETTINGS PRESET [key=value ...]  filterState = PRESET, plus other keys
//   state_probe get     SETTINGS KEY                     prints one value of the settings file
//   state_probe expect  STATE PRESET                     exit 0 when STATE holds PRESET's sound and index
//   state_probe compare STATE STATE                      exit 0 when both render the same samples
//   state_probe set     SETTINGS key=value ...           raw values, as a damaged file might hold them
//   state_probe encode  SETTINGS FILE                    filterState = FILE's bytes, Base64-encoded
//   state_probe save    PRESET FILE                      FILE = PRESET's state, as "Save current state..." writes it
//   state_probe params  STATE                            per parameter: id, "SECTION Name", kind, lowest,
//                                                        highest, plain value, value text (tab-separated)
//   state_probe presets                                  the factory presets' names, one a line
//
// A STATE is a settings file (its "filterState"), a raw state file as written by
// "Save current state...", or the word "init" for a new processor.

#include "tests/support/PluginTestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using velk::test::newProcessor;

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::String& path)
{
    // The same options as the application's own settings, at an explicit path.
    juce::PropertiesFile::Options options;
    options.applicationName = "Ashen Velk";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    return std::make_unique<juce::PropertiesFile> (juce::File::getCurrentWorkingDirectory().getChildFile (path),
                                                   options);
}

bool readState (const juce::String& name, juce::MemoryBlock& blob)
{
    blob.reset();
    if (name == "init")
        return true;

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    if (! file.loadFileAsData (blob))
        return false;
    if (blob.getSize() >= 4 && std::memcmp (blob.getData(), "VC2!", 4) == 0)
        return true;

    // not a raw state: the "filterState" of a settings file
    blob.reset();
    return blob.fromBase64Encoding (openSettings (name)->getValue ("filterState"));
}

std::unique_ptr<VelkProcessor> processorFor (const juce::String& state)
{
    juce::MemoryBlock blob;
    if (! readState (state, blob))
    {
        std::fprintf (stderr, "cannot read a state from %s\n", state.toRawUTF8());
        return nullptr;
    }
    auto p = newProcessor();
    if (blob.getSize() > 0)
        p->setStateInformation (blob.getData(), (int) blob.getSize());
    return p;
}

// A chord held for a second, released, and a second of tail, at 48 kHz.
std::vector<float> renderPhrase (VelkProcessor& p)
{
    constexpr int block = 512;
    p.prepareToPlay (48000.0, block);
    std::vector<float> out;
    for (int start = 0; start < 2 * 48000; start += block)
    {
        juce::MidiBuffer midi;
        for (int note : {48, 60, 64, 67})
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 17);
            if (start == 48000)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        juce::AudioBuffer<float> buffer (2, block);
        p.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

int inject (const juce::StringArray& args)
{
    auto settings = openSettings (args[2]);
    auto p = newProcessor();
    p->setCurrentProgram (args[3].getIntValue());
    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    settings->setValue ("filterState", blob.toBase64Encoding());
    for (int i = 4; i < args.size(); ++i)
        settings->setValue (args[i].upToFirstOccurrenceOf ("=", false, false),
                            args[i].fromFirstOccurrenceOf ("=", false, false));
    return settings->save() ? 0 : 1;
}

int set (const juce::StringArray& args)
{
    auto settings = openSettings (args[2]);
    for (int i = 3; i < args.size(); ++i)
        settings->setValue (args[i].upToFirstOccurrenceOf ("=", false, false),
                            args[i].fromFirstOccurrenceOf ("=", false, false));
    return settings->save() ? 0 : 1;
}

int encode (const juce::StringArray& args)
{
    juce::MemoryBlock bytes;
    if (! juce::File::getCurrentWorkingDirectory().getChildFile (args[3]).loadFileAsData (bytes))
        return 1;
    auto settings = openSettings (args[2]);
    settings->setValue ("filterState", bytes.toBase64Encoding());
    return settings->save() ? 0 : 1;
}

int save (const juce::StringArray& args)
{
    auto p = newProcessor();
    p->setCurrentProgram (args[2].getIntValue());
    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (args[3]);
    return file.replaceWithData (blob.getData(), blob.getSize()) ? 0 : 1;
}

int get (const juce::StringArray& args)
{
    auto settings = openSettings (args[2]);
    if (! settings->containsKey (args[3]))
        return 1;
    std::printf ("%s\n", settings->getValue (args[3]).toRawUTF8());
    return 0;
}

int expect (const juce::StringArray& args)
{
    auto p = processorFor (args[2]);
    if (p == nullptr)
        return 2;
    auto reference = newProcessor();
    const int preset = args[3].getIntValue();
    reference->setCurrentProgram (preset);

    int mismatches = 0;
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const char* id = velk::paramTable()[i].id;
        const float have = p->apvts.getRawParameterValue (id)->load();
        const float want = reference->apvts.getRawParameterValue (id)->load();
        if (have != want)
        {
            std::printf ("  %s is %g, preset %d has %g\n", id, (double) have, preset, (double) want);
            ++mismatches;
        }
    }
    std::printf ("%s: program %d (%s), %d of %d parameters differ from preset %d\n", args[2].toRawUTF8(),
                 p->getCurrentProgram(), p->getProgramName (p->getCurrentProgram()).toRawUTF8(), mismatches,
                 velk::kNumParams, preset);
    return p->getCurrentProgram() == preset && mismatches == 0 ? 0 : 1;
}

int compare (const juce::StringArray& args)
{
    auto a = processorFor (args[2]);
    auto b = processorFor (args[3]);
    if (a == nullptr || b == nullptr)
        return 2;
    const std::vector<float> x = renderPhrase (*a);
    const std::vector<float> y = renderPhrase (*b);

    size_t differing = 0;
    double maxDiff = 0.0, sumX = 0.0, sumY = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] != y[i])
            ++differing;
        maxDiff = std::max (maxDiff, (double) std::abs (x[i] - y[i]));
        sumX += (double) x[i] * x[i];
        sumY += (double) y[i] * y[i];
    }
    const auto db = [n = (double) x.size()] (double sum) { return 10.0 * std::log10 (std::max (sum / n, 1.0e-24)); };
    std::printf ("rendered %zu samples: %.1f dB rms and %.1f dB rms, %zu differ, largest difference %g\n", x.size(),
                 db (sumX), db (sumY), differing, maxDiff);
    return differing == 0 ? 0 : 1;
}
// The parameter table as a screen reader should meet it, and the values STATE holds.
int params (const juce::StringArray& args)
{
    auto p = processorFor (args[2]);
    if (p == nullptr)
        return 2;
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        auto* param = p->apvts.getParameter (row.id);
        const auto range = param->getNormalisableRange();
        std::printf ("%s\t%s %s\t%s\t%g\t%g\t%g\t%s\n", row.id, row.section, row.name,
                     row.choices != nullptr ? "choice" : "knob", (double) range.start, (double) range.end,
                     (double) range.convertFrom0to1 (param->getValue()), param->getCurrentValueAsText().toRawUTF8());
    }
    return 0;
}

int presets()
{
    auto p = newProcessor();
    for (int i = 0; i < p->getNumPrograms(); ++i)
        std::printf ("%s\n", p->getProgramName (i).toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 4 && args[1] == "inject")
        return inject (args);
    if (args.size() >= 4 && args[1] == "set")
        return set (args);
    if (args.size() == 4 && args[1] == "encode")
        return encode (args);
    if (args.size() == 4 && args[1] == "save")
        return save (args);
    if (args.size() == 4 && args[1] == "get")
        return get (args);
    if (args.size() == 4 && args[1] == "expect")
        return expect (args);
    if (args.size() == 4 && args[1] == "compare")
        return compare (args);
    if (args.size() == 3 && args[1] == "params")
        return params (args);
    if (args.size() == 2 && args[1] == "presets")
        return presets();

    std::fprintf (stderr, "usage: state_probe inject|get|expect|compare|set|encode|save|params|presets ...\n");
    return 2;
}
