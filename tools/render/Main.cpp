/*
 * Hands the command line to run as UTF-8, with JUCE initialised meanwhile.
 */
#include "render/Render.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    return velk::render::run (args);
}
