// Plays the host test's performance into the processor itself, without any
// plug-in wrapper, and writes the stereo result as raw 32-bit floats (left and
// right interleaved) for the host test to compare with what the hosted bundles
// render. A separate program because the host test carries its own copy of the
// framework, built with plug-in hosting, and cannot link the processor as well.
//
// Usage: velk_direct_render <output file> <program name>

#include "tests/host/RenderPlan.h"
#include "tests/support/PluginTestSupport.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc != 3)
    {
        std::cerr << "usage: velk_direct_render <output file> <program name>\n";
        return 2;
    }
    const juce::File output (juce::String::fromUTF8 (argv[1]));
    const juce::String programName = juce::String::fromUTF8 (argv[2]);

    // The order a host uses: prepare, choose the program, play.
    const auto processor = velk::test::makeProcessor (velk::host::kSampleRate, velk::host::kBlockSize);
    int program = -1;
    for (int i = 0; i < processor->getNumPrograms(); ++i)
        if (processor->getProgramName (i) == programName)
            program = i;
    if (program < 0)
    {
        std::cerr << "no program named '" << programName << "'\n";
        return 2;
    }
    processor->setCurrentProgram (program);
    const std::vector<float> samples = velk::host::renderPlan (*processor);

    output.deleteFile();
    juce::FileOutputStream stream (output);
    if (! stream.openedOk() || ! stream.write (samples.data(), samples.size() * sizeof (float)))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
