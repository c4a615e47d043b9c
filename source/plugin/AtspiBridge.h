#pragma once

// Publishes this process's windows, with the framework's accessibility tree of
// each, on the desktop's accessibility bus (AT-SPI), where screen readers such as
// Orca read them. The framework has no Linux back end of its own.

#include <juce_core/juce_core.h>

namespace velk::plugin
{
// Starts publishing once per process, shortly after the call, when the desktop runs
// an accessibility bus and no other toolkit in the process publishes it already.
// Without a bus it costs one failed look-up and nothing after. Message thread only.
void publishToScreenReaders (const juce::String& applicationName);
} // namespace velk::plugin
