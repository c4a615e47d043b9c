#include "tests/host/HostSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // A host's LV2 scan always includes ~/.lv2, where an installed copy of the
    // plug-in would stand in for the fresh build (both carry the same URI): this
    // process gets an empty home of its own.
    const juce::File home (VELK_HOST_HOME);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        velk::host::releaseHosting();
    }
    return result;
}
